// Lists the formats of the cells of each workbook's first sheet as POI reads
// them, and the date of every date-formatted number.
import java.io.FileInputStream;
import java.text.SimpleDateFormat;
import java.util.TimeZone;
import org.apache.poi.hssf.usermodel.*;
import org.apache.poi.hssf.util.HSSFColor;
import org.apache.poi.ss.usermodel.*;

public class PoiStyles {
  static String rgb(HSSFPalette p, short index) {
    if (index == 64 || index == 65 || index == 0x7FFF) return "auto";
    HSSFColor c = p.getColor(index);
    if (c == null) return "index" + index;
    short[] t = c.getTriplet();
    return String.format("%02X%02X%02X", t[0], t[1], t[2]);
  }

  public static void main(String[] args) throws Exception {
    SimpleDateFormat iso = new SimpleDateFormat("yyyy-MM-dd'T'HH:mm:ss");
    iso.setTimeZone(TimeZone.getDefault());
    for (String path : args) {
      System.out.println("#FILE\t" + path);
      HSSFWorkbook wb;
      try (FileInputStream in = new FileInputStream(path)) {
        wb = new HSSFWorkbook(in);
      } catch (Exception e) {
        System.out.println("#OPEN-FAILED\t" + e);
        continue;
      }
      HSSFPalette pal = wb.getCustomPalette();
      for (int s = 0; s < wb.getNumberOfSheets(); ++s) {
        HSSFSheet sheet = wb.getSheetAt(s);
        for (Row row : sheet) {
          for (Cell cell0 : row) {
            HSSFCell cell = (HSSFCell) cell0;
            HSSFCellStyle st = cell.getCellStyle();
            HSSFFont f = st.getFont(wb);
            String date = "";
            if (cell.getCellType() == CellType.NUMERIC && DateUtil.isCellDateFormatted(cell)) {
              // Rounded to the second, as a date serial is shown.
              long ms = cell.getDateCellValue().getTime();
              date = iso.format(new java.util.Date(Math.round(ms / 1000.0) * 1000));
            }
            String[] f2 = {
              String.valueOf(s), String.valueOf(cell.getRowIndex()), String.valueOf(cell.getColumnIndex()),
              f.getFontName(), String.valueOf(f.getFontHeightInPoints()), String.valueOf(f.getBold()),
              String.valueOf(f.getItalic()), String.valueOf(f.getUnderline()), String.valueOf(f.getStrikeout()),
              String.valueOf(f.getTypeOffset()), rgb(pal, f.getColor()),
              String.valueOf(st.getFillPatternEnum().getCode()), rgb(pal, st.getFillForegroundColor()),
              rgb(pal, st.getFillBackgroundColor()),
              String.valueOf(st.getBorderLeftEnum().getCode()), String.valueOf(st.getBorderRightEnum().getCode()),
              String.valueOf(st.getBorderTopEnum().getCode()), String.valueOf(st.getBorderBottomEnum().getCode()),
              rgb(pal, st.getLeftBorderColor()), rgb(pal, st.getRightBorderColor()),
              rgb(pal, st.getTopBorderColor()), rgb(pal, st.getBottomBorderColor()),
              String.valueOf(st.getAlignmentEnum().getCode()), String.valueOf(st.getVerticalAlignmentEnum().getCode()),
              String.valueOf(st.getWrapText()), String.valueOf(st.getRotation()), String.valueOf(st.getIndention()),
              String.valueOf(st.getLocked()), String.valueOf(st.getHidden()), st.getDataFormatString(), date};
            System.out.println(String.join("\t", f2));
          }
        }
      }
    }
  }
}
