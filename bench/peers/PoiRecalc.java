// Apache POI HSSF as the peer of `rowvault recalc`: open, evaluate every
// formula cell, save.
import java.io.FileInputStream;
import java.io.FileOutputStream;
import org.apache.poi.hssf.usermodel.HSSFFormulaEvaluator;
import org.apache.poi.hssf.usermodel.HSSFWorkbook;

public class PoiRecalc {
  public static void main(String[] args) throws Exception {
    HSSFWorkbook wb;
    try (FileInputStream in = new FileInputStream(args[0])) {
      wb = new HSSFWorkbook(in);
    }
    HSSFFormulaEvaluator.evaluateAllFormulaCells(wb);
    try (FileOutputStream out = new FileOutputStream(args[1])) {
      wb.write(out);
    }
  }
}
