// PoiWrite IN OUT: every line of IN (UTF-8, fields separated by "|") as one row
// of text cells, written by Apache POI HSSF to OUT (.xls).
import java.io.BufferedReader;
import java.io.FileOutputStream;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;

import org.apache.poi.hssf.usermodel.HSSFRow;
import org.apache.poi.hssf.usermodel.HSSFSheet;
import org.apache.poi.hssf.usermodel.HSSFWorkbook;

public final class PoiWrite {
  public static void main(String[] args) throws Exception {
    try (HSSFWorkbook book = new HSSFWorkbook();
         BufferedReader in = Files.newBufferedReader(Paths.get(args[0]), StandardCharsets.UTF_8)) {
      HSSFSheet sheet = book.createSheet("Sheet1");
      String line;
      int r = 0;
      while ((line = in.readLine()) != null) {
        HSSFRow row = sheet.createRow(r++);
        int c = 0;
        int start = 0;
        // Split at "|" by hand: String.split would drop trailing empty fields.
        for (int end = line.indexOf('|'); ; end = line.indexOf('|', start)) {
          String field = end < 0 ? line.substring(start) : line.substring(start, end);
          if (!field.isEmpty()) row.createCell(c).setCellValue(field);
          ++c;
          if (end < 0) break;
          start = end + 1;
        }
      }
      try (OutputStream out = new FileOutputStream(args[1])) {
        book.write(out);
      }
    }
  }
}
