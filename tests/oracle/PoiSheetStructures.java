// Lists what POI reads of each sheet's merged regions, page breaks,
// hyperlinks and conditional formats, tab-separated, one item per line.
import java.io.FileInputStream;
import org.apache.poi.hssf.usermodel.HSSFConditionalFormatting;
import org.apache.poi.hssf.usermodel.HSSFHyperlink;
import org.apache.poi.hssf.usermodel.HSSFSheet;
import org.apache.poi.hssf.usermodel.HSSFWorkbook;
import org.apache.poi.ss.usermodel.Hyperlink;
import org.apache.poi.ss.util.CellRangeAddress;

public class PoiSheetStructures {
  public static void main(String[] args) throws Exception {
    try (FileInputStream in = new FileInputStream(args[0]); HSSFWorkbook wb = new HSSFWorkbook(in)) {
      for (int s = 0; s < wb.getNumberOfSheets(); s++) {
        HSSFSheet sh = wb.getSheetAt(s);
        System.out.println("sheet\t" + s);
        for (int i = 0; i < sh.getNumMergedRegions(); i++) {
          CellRangeAddress r = sh.getMergedRegion(i);
          System.out.println("merged\t" + r.getFirstRow() + "\t" + r.getFirstColumn() + "\t" + r.getLastRow() + "\t"
              + r.getLastColumn());
        }
        for (int b : sh.getRowBreaks()) System.out.println("rowbreak\t" + b);
        for (int b : sh.getColumnBreaks()) System.out.println("colbreak\t" + b);
        for (int i = 0; i < sh.getSheetConditionalFormatting().getNumConditionalFormattings(); i++) {
          HSSFConditionalFormatting cf = sh.getSheetConditionalFormatting().getConditionalFormattingAt(i);
          for (CellRangeAddress r : cf.getFormattingRanges())
            System.out.println("cfrange\t" + i + "\t" + r.getFirstRow() + "\t" + r.getFirstColumn() + "\t"
                + r.getLastRow() + "\t" + r.getLastColumn());
          for (int k = 0; k < cf.getNumberOfRules(); k++)
            System.out.println("cfrule\t" + i + "\t" + k + "\t" + cf.getRule(k).getFormula1() + "\t"
                + cf.getRule(k).getFormula2());
        }
        for (Hyperlink h0 : sh.getHyperlinkList()) {
          HSSFHyperlink h = (HSSFHyperlink) h0;
          System.out.println("link\t" + h.getFirstRow() + "\t" + h.getFirstColumn() + "\t" + h.getLastRow() + "\t"
              + h.getLastColumn() + "\t" + h.getType() + "\t" + h.getAddress() + "\t" + h.getLabel() + "\t"
              + h.getTextMark());
        }
      }
    }
  }
}
