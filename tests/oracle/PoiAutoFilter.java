// Lists the shapes POI reads under each sheet's patriarch, tab-separated, one
// per line: sheet, kind, then the anchor's first and last cell.
import java.io.FileInputStream;
import org.apache.poi.hssf.usermodel.HSSFClientAnchor;
import org.apache.poi.hssf.usermodel.HSSFPatriarch;
import org.apache.poi.hssf.usermodel.HSSFShape;
import org.apache.poi.hssf.usermodel.HSSFWorkbook;

public class PoiAutoFilter {
  public static void main(String[] args) throws Exception {
    try (FileInputStream in = new FileInputStream(args[0]); HSSFWorkbook wb = new HSSFWorkbook(in)) {
      for (int s = 0; s < wb.getNumberOfSheets(); s++) {
        HSSFPatriarch p = wb.getSheetAt(s).getDrawingPatriarch();
        if (p == null) continue;
        for (HSSFShape sh : p.getChildren()) {
          String where = "";
          if (sh.getAnchor() instanceof HSSFClientAnchor) {
            HSSFClientAnchor a = (HSSFClientAnchor) sh.getAnchor();
            where = "\t" + a.getRow1() + "\t" + a.getCol1() + "\t" + a.getRow2() + "\t" + a.getCol2();
          }
          System.out.println(s + "\t" + sh.getClass().getSimpleName() + where);
        }
      }
    }
  }
}
