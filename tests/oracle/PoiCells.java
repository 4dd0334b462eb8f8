// Apache POI HSSF as an independent reader of encrypted workbooks. Arguments:
// PASSWORD FILE...; the password goes to Biff8EncryptionKey ("-" for none).
// Per file a line "#FILE<TAB>path", then "#OPEN-FAILED<TAB>reason" or, per
// cell with a value: sheet (from 1)<TAB>address<TAB>kind<TAB>value, where the
// kind is number, text, boolean or error and a formula gives its cached result.
import java.io.File;

import org.apache.poi.hssf.record.crypto.Biff8EncryptionKey;
import org.apache.poi.hssf.usermodel.HSSFWorkbook;
import org.apache.poi.poifs.filesystem.POIFSFileSystem;
import org.apache.poi.ss.usermodel.Cell;
import org.apache.poi.ss.usermodel.CellType;
import org.apache.poi.ss.usermodel.FormulaError;
import org.apache.poi.ss.usermodel.Row;
import org.apache.poi.ss.usermodel.Sheet;
import org.apache.poi.ss.util.CellReference;

public class PoiCells {
  static String escape(String s) {
    return s.replace("\\", "\\\\").replace("\t", "\\t").replace("\r", "\\r").replace("\n", "\\n");
  }

  public static void main(String[] args) throws Exception {
    Biff8EncryptionKey.setCurrentUserPassword(args[0].equals("-") ? null : args[0]);
    for (int a = 1; a < args.length; a++) {
      System.out.println("#FILE\t" + args[a]);
      StringBuilder out = new StringBuilder();
      try (POIFSFileSystem fs = new POIFSFileSystem(new File(args[a]), true);
           HSSFWorkbook wb = new HSSFWorkbook(fs.getRoot(), true)) {
        for (int i = 0; i < wb.getNumberOfSheets(); i++) {
          Sheet sheet = wb.getSheetAt(i);
          for (Row row : sheet) {
            for (Cell c : row) {
              CellType t = c.getCellType();
              if (t == CellType.FORMULA) t = c.getCachedFormulaResultType();
              String kind, value;
              switch (t) {
                case NUMERIC: kind = "number"; value = Double.toString(c.getNumericCellValue()); break;
                case STRING: kind = "text"; value = escape(c.getRichStringCellValue().getString()); break;
                case BOOLEAN: kind = "boolean"; value = c.getBooleanCellValue() ? "TRUE" : "FALSE"; break;
                case ERROR: kind = "error"; value = FormulaError.forInt(c.getErrorCellValue()).getString(); break;
                default: continue;
              }
              out.append(i + 1).append('\t').append(new CellReference(c.getRowIndex(), c.getColumnIndex()).formatAsString())
                  .append('\t').append(kind).append('\t').append(value).append('\n');
            }
          }
        }
        System.out.print(out);
      } catch (Throwable t) {
        System.out.println("#OPEN-FAILED\t" + String.valueOf(t).replace('\t', ' ').replace('\n', ' '));
      }
    }
  }
}
