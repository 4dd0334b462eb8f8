// Writes a workbook of formulas with Apache POI HSSF, for the oracle tests that
// need formulas rowvault's own encoder does not write (the add-in functions,
// which POI stores as external names).
//
//   PoiWriteFormulas LIST OUT.xls   LIST has one formula per line (without "=");
//                                   line n goes to cell An of the first sheet, and
//                                   an empty line leaves its cell empty. A formula
//                                   POI cannot parse is written as the text
//                                   "#POI-PARSE-ERROR".
import java.io.FileOutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.List;

import org.apache.poi.hssf.usermodel.HSSFCell;
import org.apache.poi.hssf.usermodel.HSSFRow;
import org.apache.poi.hssf.usermodel.HSSFSheet;
import org.apache.poi.hssf.usermodel.HSSFWorkbook;

public class PoiWriteFormulas {
  public static void main(String[] args) throws Exception {
    List<String> formulas = Files.readAllLines(Paths.get(args[0]), StandardCharsets.UTF_8);
    HSSFWorkbook wb = new HSSFWorkbook();
    HSSFSheet sheet = wb.createSheet("Sheet1");
    for (int i = 0; i < formulas.size(); i++) {
      if (formulas.get(i).isEmpty()) continue;
      HSSFRow row = sheet.createRow(i);
      HSSFCell cell = row.createCell(0);
      try {
        cell.setCellFormula(formulas.get(i));
      } catch (RuntimeException e) {
        cell.setCellValue("#POI-PARSE-ERROR");
      }
    }
    try (FileOutputStream out = new FileOutputStream(args[1])) {
      wb.write(out);
    }
  }
}
