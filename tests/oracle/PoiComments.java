// Apache POI HSSF as an independent reader of a workbook's cell comments, for the
// comment tests. Per file a line "#FILE<TAB>path", then "#OPEN-FAILED<TAB>reason"
// or one line per comment, sorted: sheet (from 0), row, column (from 0), author
// and text, tab separated; in the texts a backslash, tab, carriage return and
// line feed are written \\, \t, \r and \n.
import java.io.File;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Map;

import org.apache.poi.hssf.usermodel.HSSFComment;
import org.apache.poi.hssf.usermodel.HSSFSheet;
import org.apache.poi.hssf.usermodel.HSSFWorkbook;
import org.apache.poi.poifs.filesystem.POIFSFileSystem;
import org.apache.poi.ss.util.CellAddress;

public class PoiComments {
  static String escape(String s) {
    if (s == null) return "";
    return s.replace("\\", "\\\\").replace("\t", "\\t").replace("\r", "\\r").replace("\n", "\\n");
  }

  public static void main(String[] args) throws Exception {
    for (String path : args) {
      System.out.println("#FILE\t" + path);
      try (POIFSFileSystem fs = new POIFSFileSystem(new File(path), true);
           HSSFWorkbook wb = new HSSFWorkbook(fs.getRoot(), true)) {
        List<String> lines = new ArrayList<>();
        for (int s = 0; s < wb.getNumberOfSheets(); ++s) {
          HSSFSheet sheet = wb.getSheetAt(s);
          Map<CellAddress, HSSFComment> comments = sheet.getCellComments();
          for (Map.Entry<CellAddress, HSSFComment> e : comments.entrySet()) {
            HSSFComment c = e.getValue();
            String text = c.getString() != null ? c.getString().getString() : "";
            lines.add(String.format("%d\t%05d\t%03d\t%s\t%s", s, e.getKey().getRow(), e.getKey().getColumn(),
                                    escape(c.getAuthor()), escape(text)));
          }
        }
        Collections.sort(lines);
        for (String l : lines) System.out.println(l);
      } catch (Throwable t) {
        System.out.println("#OPEN-FAILED\t" + String.valueOf(t).replace('\t', ' ').replace('\n', ' '));
      }
    }
  }
}
