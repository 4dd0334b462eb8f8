// Apache POI HSSF as the peer of `rowvault copy`: open and save.
import java.io.FileInputStream;
import java.io.FileOutputStream;
import org.apache.poi.hssf.usermodel.HSSFWorkbook;

public class PoiCopy {
  public static void main(String[] args) throws Exception {
    HSSFWorkbook wb;
    try (FileInputStream in = new FileInputStream(args[0])) {
      wb = new HSSFWorkbook(in);
    }
    try (FileOutputStream out = new FileOutputStream(args[1])) {
      wb.write(out);
    }
  }
}
