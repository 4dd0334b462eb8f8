// Apache POI HSSF as an independent reader of cell values, for the tests of
// older and damaged files. Per file a line "#FILE<TAB>path", then
// "#OPEN-FAILED<TAB>reason" or, per cell with a value: sheet (from 1), address,
// kind:value (a formula's cached result). Texts escape \\ \t \r \n like rowvault.
import java.io.File;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;

import org.apache.poi.hssf.usermodel.HSSFWorkbook;
import org.apache.poi.poifs.filesystem.POIFSFileSystem;
import org.apache.poi.ss.usermodel.Cell;
import org.apache.poi.ss.usermodel.CellType;
import org.apache.poi.ss.usermodel.FormulaError;
import org.apache.poi.ss.usermodel.Row;
import org.apache.poi.ss.usermodel.Sheet;
import org.apache.poi.ss.util.CellReference;

public class PoiValues {
  static String esc(String s) {
    StringBuilder b = new StringBuilder();
    for (int i = 0; i < s.length(); i++) {
      char c = s.charAt(i);
      switch (c) {
        case '\\': b.append("\\\\"); break;
        case '\t': b.append("\\t"); break;
        case '\r': b.append("\\r"); break;
        case '\n': b.append("\\n"); break;
        default: b.append(c);
      }
    }
    return b.toString();
  }

  static String errorText(int code) {
    try {
      return FormulaError.forInt((byte) code).getString();
    } catch (RuntimeException e) {
      return "#CODE" + code;
    }
  }

  static String value(Cell c, CellType t) {
    switch (t) {
      case NUMERIC: return "number:" + Double.toString(c.getNumericCellValue());
      case STRING: return "text:" + esc(c.getStringCellValue());
      case BOOLEAN: return "boolean:" + (c.getBooleanCellValue() ? "TRUE" : "FALSE");
      case ERROR: return "error:" + errorText(c.getErrorCellValue());
      default: return null;
    }
  }

  public static void main(String[] args) throws Exception {
    PrintStream out = new PrintStream(System.out, false, StandardCharsets.UTF_8.name());
    for (String path : args) {
      out.println("#FILE\t" + esc(path));
      HSSFWorkbook wb;
      try {
        wb = new HSSFWorkbook(new POIFSFileSystem(new File(path), true).getRoot(), true);
      } catch (Throwable t) {
        String m = t.getMessage();
        out.println("#OPEN-FAILED\t" + esc(t.getClass().getSimpleName() + (m == null ? "" : ": " + m.split("\n")[0])));
        continue;
      }
      for (int s = 0; s < wb.getNumberOfSheets(); s++) {
        Sheet sheet = wb.getSheetAt(s);
        for (Row row : sheet) {
          for (Cell c : row) {
            String v;
            try {
              CellType t = c.getCellType();
              v = value(c, t == CellType.FORMULA ? c.getCachedFormulaResultType() : t);
            } catch (Throwable e) {
              continue;
            }
            if (v == null) continue;
            out.println((s + 1) + "\t" + new CellReference(c.getRowIndex(), c.getColumnIndex()).formatAsString() + "\t" + v);
          }
        }
      }
    }
    out.flush();
  }
}
