// Apache POI HSSF as an independent reader of where a workbook's pictures sit,
// for the picture edit test. Per file a line "#FILE<TAB>path", then
// "#OPEN-FAILED<TAB>reason", or "#STORE<TAB>n" (the number of pictures in the
// workbook's store) and one line per picture shape of each worksheet: sheet
// (from 0), col1, dx1, row1, dy1, col2, dx2, row2, dy2, anchor type, picture
// format, MD5 of the picture data, tab separated.
// With "--make-images DIR" it writes a.jpg, a.png and a.bmp (ImageIO) instead.
import java.awt.Color;
import java.awt.Graphics2D;
import java.awt.image.BufferedImage;
import java.io.File;
import java.security.MessageDigest;

import javax.imageio.ImageIO;

import org.apache.poi.hssf.usermodel.HSSFClientAnchor;
import org.apache.poi.hssf.usermodel.HSSFPatriarch;
import org.apache.poi.hssf.usermodel.HSSFPicture;
import org.apache.poi.hssf.usermodel.HSSFPictureData;
import org.apache.poi.hssf.usermodel.HSSFShape;
import org.apache.poi.hssf.usermodel.HSSFSheet;
import org.apache.poi.hssf.usermodel.HSSFWorkbook;
import org.apache.poi.poifs.filesystem.POIFSFileSystem;

public class PoiAnchors {
  public static void main(String[] args) throws Exception {
    if (args.length == 2 && args[0].equals("--make-images")) {
      BufferedImage img = new BufferedImage(120, 45, BufferedImage.TYPE_INT_RGB);
      Graphics2D g = img.createGraphics();
      g.setColor(Color.WHITE);
      g.fillRect(0, 0, 120, 45);
      g.setColor(Color.BLUE);
      g.fillOval(10, 5, 100, 35);
      g.dispose();
      ImageIO.write(img, "jpg", new File(args[1], "a.jpg"));
      ImageIO.write(img, "png", new File(args[1], "a.png"));
      ImageIO.write(img, "bmp", new File(args[1], "a.bmp"));
      return;
    }
    for (String path : args) {
      System.out.println("#FILE\t" + path);
      try (POIFSFileSystem fs = new POIFSFileSystem(new File(path), true);
           HSSFWorkbook wb = new HSSFWorkbook(fs.getRoot(), true)) {
        System.out.println("#STORE\t" + wb.getAllPictures().size());
        for (int s = 0; s < wb.getNumberOfSheets(); ++s) {
          HSSFSheet sheet = wb.getSheetAt(s);
          HSSFPatriarch p = sheet.getDrawingPatriarch();
          if (p == null) continue;
          for (HSSFShape shape : p.getChildren()) {
            if (!(shape instanceof HSSFPicture)) continue;
            HSSFPicture pic = (HSSFPicture) shape;
            HSSFClientAnchor a = (HSSFClientAnchor) pic.getAnchor();
            HSSFPictureData d = pic.getPictureData();
            StringBuilder hex = new StringBuilder();
            if (d != null)
              for (byte b : MessageDigest.getInstance("MD5").digest(d.getData())) hex.append(String.format("%02x", b & 0xFF));
            System.out.println(s + "\t" + a.getCol1() + "\t" + a.getDx1() + "\t" + a.getRow1() + "\t" + a.getDy1() + "\t"
                + a.getCol2() + "\t" + a.getDx2() + "\t" + a.getRow2() + "\t" + a.getDy2() + "\t"
                + a.getAnchorType().value + "\t" + (d != null ? d.getFormat() : -1) + "\t" + hex);
          }
        }
      } catch (Throwable t) {
        System.out.println("#OPEN-FAILED\t" + String.valueOf(t).replace('\t', ' ').replace('\n', ' '));
      }
    }
  }
}
