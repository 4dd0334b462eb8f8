// Apache POI HSSF as an independent reader and evaluator of formulas, for the
// oracle tests. Output is tab-separated; texts escape \\ \t \r \n like rowvault.
//
//   list FILE...   per file a line "#FILE<TAB>path", then "#OPEN-FAILED<TAB>reason"
//                  or, per formula cell: sheet (from 1), address, POI's formula
//                  text (or "#POI-ERROR<TAB>reason" in place of text and result),
//                  cached result as kind:value
//   eval FILE      per formula cell: sheet, address, formula text, the result of
//                  HSSFFormulaEvaluator as kind:value (or "#EVAL-ERROR:reason")
//   names FILE...  per file "#FILE<TAB>path", then "#OPEN-FAILED<TAB>reason" or, per
//                  defined name: name, scope (0 workbook, else sheet from 1),
//                  refers-to text (or "#POI-ERROR:reason")
import java.io.File;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;

import org.apache.poi.hssf.usermodel.HSSFFormulaEvaluator;
import org.apache.poi.hssf.usermodel.HSSFName;
import org.apache.poi.hssf.usermodel.HSSFWorkbook;
import org.apache.poi.poifs.filesystem.POIFSFileSystem;
import org.apache.poi.ss.usermodel.Cell;
import org.apache.poi.ss.usermodel.CellType;
import org.apache.poi.ss.usermodel.CellValue;
import org.apache.poi.ss.usermodel.FormulaError;
import org.apache.poi.ss.usermodel.Row;
import org.apache.poi.ss.usermodel.Sheet;
import org.apache.poi.ss.util.CellReference;

public class PoiFormulas {
  static PrintStream out;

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

  static String reason(Throwable t) {
    String m = t.getMessage();
    return esc(t.getClass().getSimpleName() + (m == null ? "" : ": " + m.split("\n")[0]));
  }

  static String num(double d) { return Double.toString(d); }

  static String errorText(int code) {
    try {
      return FormulaError.forInt((byte) code).getString();
    } catch (RuntimeException e) {
      return "#CODE" + code;
    }
  }

  static String cached(Cell c) {
    CellType t = c.getCachedFormulaResultType();
    switch (t) {
      case NUMERIC: return "number:" + num(c.getNumericCellValue());
      case STRING: return "text:" + esc(c.getStringCellValue());
      case BOOLEAN: return "boolean:" + (c.getBooleanCellValue() ? "TRUE" : "FALSE");
      case ERROR: return "error:" + errorText(c.getErrorCellValue());
      default: return "other:" + t;
    }
  }

  static String evaluated(HSSFFormulaEvaluator ev, Cell c) {
    try {
      CellValue v = ev.evaluate(c);
      if (v == null) return "empty:";
      switch (v.getCellType()) {
        case NUMERIC: return "number:" + num(v.getNumberValue());
        case STRING: return "text:" + esc(v.getStringValue());
        case BOOLEAN: return "boolean:" + (v.getBooleanValue() ? "TRUE" : "FALSE");
        case ERROR: return "error:" + errorText(v.getErrorValue());
        case BLANK: return "empty:";
        default: return "other:" + v.getCellType();
      }
    } catch (Throwable t) {
      return "#EVAL-ERROR:" + reason(t);
    }
  }

  // The workbook, or null after an "#OPEN-FAILED" line; a "#FILE" line first
  // when header is set.
  static HSSFWorkbook open(String path, boolean header) {
    if (header) out.println("#FILE\t" + esc(path));
    try {
      POIFSFileSystem fs = new POIFSFileSystem(new File(path), true);
      return new HSSFWorkbook(fs.getRoot(), true);
    } catch (Throwable t) {
      out.println("#OPEN-FAILED\t" + reason(t));
      return null;
    }
  }

  static void listFile(String path, boolean evaluate) {
    HSSFWorkbook wb = open(path, !evaluate);
    if (wb == null) return;
    HSSFFormulaEvaluator ev = evaluate ? wb.getCreationHelper().createFormulaEvaluator() : null;
    for (int s = 0; s < wb.getNumberOfSheets(); s++) {
      Sheet sheet = wb.getSheetAt(s);
      for (Row row : sheet) {
        for (Cell c : row) {
          if (c.getCellType() != CellType.FORMULA) continue;
          String head = (s + 1) + "\t" + new CellReference(c.getRowIndex(), c.getColumnIndex()).formatAsString() + "\t";
          String text;
          try {
            text = esc(c.getCellFormula());
          } catch (Throwable t) {
            out.println(head + "#POI-ERROR\t" + reason(t));
            continue;
          }
          String result;
          try {
            result = evaluate ? evaluated(ev, c) : cached(c);
          } catch (Throwable t) {
            result = "#POI-ERROR:" + reason(t);
          }
          out.println(head + text + "\t" + result);
        }
      }
    }
  }

  static void names(String path) {
    HSSFWorkbook wb = open(path, true);
    if (wb == null) return;
    for (int i = 0; i < wb.getNumberOfNames(); i++) {
      HSSFName n = wb.getNameAt(i);
      String refers;
      try {
        refers = esc(n.getRefersToFormula());
      } catch (Throwable t) {
        refers = "#POI-ERROR:" + reason(t);
      }
      out.println(esc(n.getNameName()) + "\t" + (n.getSheetIndex() + 1) + "\t" + refers);
    }
  }

  public static void main(String[] args) throws Exception {
    out = new PrintStream(System.out, false, "UTF-8");
    if (args.length >= 2 && args[0].equals("list")) {
      for (int i = 1; i < args.length; i++) listFile(args[i], false);
    } else if (args.length == 2 && args[0].equals("eval")) {
      listFile(args[1], true);
    } else if (args.length >= 2 && args[0].equals("names")) {
      for (int i = 1; i < args.length; i++) names(args[i]);
    } else {
      System.err.println("usage: PoiFormulas list FILE... | eval FILE | names FILE...");
      System.exit(2);
    }
    out.flush();
  }
}
