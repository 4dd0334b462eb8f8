// Apache POI HSSF as an independent reader of what `rowvault info` lists about
// drawings, for the info test. Per file a line "#FILE<TAB>path", then
// "#OPEN-FAILED<TAB>reason" or, per sheet, S<TAB>sheet (from 1)<TAB>name, then
// per worksheet shape that shows a picture (a
// group standing with its own anchor for the pictures in it):
//   P<TAB>sheet (from 1)<TAB>row1<TAB>col1<TAB>row2<TAB>col2<TAB>format<TAB>data bytes
// and per cell comment: C<TAB>sheet<TAB>row<TAB>col<TAB>author.
import java.io.File;

import org.apache.poi.hssf.usermodel.HSSFClientAnchor;
import org.apache.poi.hssf.usermodel.HSSFComment;
import org.apache.poi.hssf.usermodel.HSSFPatriarch;
import org.apache.poi.hssf.usermodel.HSSFPicture;
import org.apache.poi.hssf.usermodel.HSSFPictureData;
import org.apache.poi.hssf.usermodel.HSSFShape;
import org.apache.poi.hssf.usermodel.HSSFShapeContainer;
import org.apache.poi.hssf.usermodel.HSSFSheet;
import org.apache.poi.hssf.usermodel.HSSFWorkbook;
import org.apache.poi.poifs.filesystem.POIFSFileSystem;
import org.apache.poi.ss.usermodel.Comment;
import org.apache.poi.ss.util.CellAddress;

public class PoiInfo {
  static void pictures(int sheet, HSSFShapeContainer container, HSSFClientAnchor top, StringBuilder out) {
    for (HSSFShape s : container.getChildren()) {
      HSSFClientAnchor a = top != null ? top : (HSSFClientAnchor) s.getAnchor();
      if (s instanceof HSSFShapeContainer) {
        pictures(sheet, (HSSFShapeContainer) s, a, out);
      } else if (s instanceof HSSFPicture) {
        HSSFPictureData d = ((HSSFPicture) s).getPictureData();
        out.append("P\t").append(sheet).append('\t').append(a.getRow1()).append('\t').append(a.getCol1())
            .append('\t').append(a.getRow2()).append('\t').append(a.getCol2()).append('\t')
            .append(d == null ? -1 : d.getFormat()).append('\t').append(d == null ? -1 : d.getData().length)
            .append('\n');
      }
    }
  }

  public static void main(String[] args) throws Exception {
    for (String path : args) {
      System.out.println("#FILE\t" + path);
      StringBuilder out = new StringBuilder();
      try (POIFSFileSystem fs = new POIFSFileSystem(new File(path), true);
           HSSFWorkbook wb = new HSSFWorkbook(fs.getRoot(), true)) {
        for (int i = 0; i < wb.getNumberOfSheets(); i++) {
          HSSFSheet sheet = wb.getSheetAt(i);
          out.append("S\t").append(i + 1).append('\t').append(wb.getSheetName(i).replace('\t', ' ')).append('\n');
          HSSFPatriarch p = sheet.getDrawingPatriarch();
          if (p != null) pictures(i + 1, p, null, out);
          for (java.util.Map.Entry<CellAddress, ? extends Comment> e : sheet.getCellComments().entrySet()) {
            out.append("C\t").append(i + 1).append('\t').append(e.getKey().getRow()).append('\t')
                .append(e.getKey().getColumn()).append('\t')
                .append(String.valueOf(e.getValue().getAuthor()).replace('\t', ' ').replace('\n', ' ')).append('\n');
          }
        }
        System.out.print(out);
      } catch (Throwable t) {
        System.out.println("#OPEN-FAILED\t" + String.valueOf(t).replace('\t', ' ').replace('\n', ' '));
      }
    }
  }
}
