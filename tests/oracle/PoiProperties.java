// Apache POI as the writer of RC4 CryptoAPI workbooks whose document
// properties are encrypted too (the "encryption" stream), and as their reader.
//   write IN OUT PASSWORD TITLE: IN saved as OUT with that title, encrypted
//   title FILE PASSWORD: prints "title<TAB>TITLE" ("-" for none)
import java.io.FileInputStream;
import java.io.FileOutputStream;

import org.apache.poi.hpsf.SummaryInformation;
import org.apache.poi.hssf.record.crypto.Biff8EncryptionKey;
import org.apache.poi.hssf.usermodel.HSSFWorkbook;

public class PoiProperties {
  public static void main(String[] args) throws Exception {
    if (args[0].equals("write")) {
      try (FileInputStream in = new FileInputStream(args[1]); HSSFWorkbook wb = new HSSFWorkbook(in)) {
        if (wb.getSummaryInformation() == null) wb.createInformationProperties();
        wb.getSummaryInformation().setTitle(args[4]);
        Biff8EncryptionKey.setCurrentUserPassword(args[3]);
        try (FileOutputStream out = new FileOutputStream(args[2])) {
          wb.write(out);
        }
      }
      return;
    }
    Biff8EncryptionKey.setCurrentUserPassword(args[2]);
    try (FileInputStream in = new FileInputStream(args[1]); HSSFWorkbook wb = new HSSFWorkbook(in)) {
      SummaryInformation si = wb.getSummaryInformation();
      System.out.println("title\t" + (si == null || si.getTitle() == null ? "-" : si.getTitle()));
    }
  }
}
