// Lists what POI reads of the data validations of each sheet: the ranges of
// each rule and its first and second formula, tab-separated, one item a line.
import java.io.FileInputStream;
import org.apache.poi.hssf.usermodel.HSSFDataValidation;
import org.apache.poi.hssf.usermodel.HSSFSheet;
import org.apache.poi.hssf.usermodel.HSSFWorkbook;
import org.apache.poi.ss.util.CellRangeAddress;

public class PoiValidations {
  public static void main(String[] args) throws Exception {
    try (FileInputStream in = new FileInputStream(args[0]); HSSFWorkbook wb = new HSSFWorkbook(in)) {
      for (int s = 0; s < wb.getNumberOfSheets(); s++) {
        HSSFSheet sh = wb.getSheetAt(s);
        System.out.println("sheet\t" + s);
        int v = 0;
        for (HSSFDataValidation dv : sh.getDataValidations()) {
          for (CellRangeAddress r : dv.getRegions().getCellRangeAddresses())
            System.out.println("dvrange\t" + v + "\t" + r.getFirstRow() + "\t" + r.getFirstColumn() + "\t"
                + r.getLastRow() + "\t" + r.getLastColumn());
          System.out.println("dvrule\t" + v + "\t" + dv.getValidationConstraint().getFormula1() + "\t"
              + dv.getValidationConstraint().getFormula2());
          v++;
        }
      }
    }
  }
}
