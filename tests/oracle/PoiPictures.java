// Apache POI HSSF as an independent reader of a workbook's stored pictures, for
// the picture test. Per file a line "#FILE<TAB>path", then "#OPEN-FAILED<TAB>reason"
// or one line per picture of HSSFWorkbook.getAllPictures(): its format number
// and the MD5 of its data, tab separated.
import java.io.File;
import java.security.MessageDigest;
import java.util.List;

import org.apache.poi.hssf.usermodel.HSSFPictureData;
import org.apache.poi.hssf.usermodel.HSSFWorkbook;
import org.apache.poi.poifs.filesystem.POIFSFileSystem;

public class PoiPictures {
  public static void main(String[] args) throws Exception {
    for (String path : args) {
      System.out.println("#FILE\t" + path);
      try (POIFSFileSystem fs = new POIFSFileSystem(new File(path), true);
           HSSFWorkbook wb = new HSSFWorkbook(fs.getRoot(), true)) {
        List<HSSFPictureData> pictures = wb.getAllPictures();
        for (HSSFPictureData p : pictures) {
          byte[] d = MessageDigest.getInstance("MD5").digest(p.getData());
          StringBuilder hex = new StringBuilder();
          for (byte b : d) hex.append(String.format("%02x", b & 0xFF));
          System.out.println(p.getFormat() + "\t" + hex);
        }
      } catch (Throwable t) {
        System.out.println("#OPEN-FAILED\t" + String.valueOf(t).replace('\t', ' ').replace('\n', ' '));
      }
    }
  }
}
