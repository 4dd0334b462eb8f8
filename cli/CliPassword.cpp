/*
 * Takes the password and encryption options out of a command's arguments before the command parses
 * the rest, and keeps them in one record for the whole process until there is a workbook to
 * receive them. TakePasswordOptions fills the record, UsePasswordOptions hands over the password
 * before the open, and UseSaveOptions sets the encryption of the save after it. Two lists of
 * command names decide which options are taken and which help paragraphs appear.
 */
#include "cli/CliPassword.h"

#include <algorithm>
#include <optional>

#include "adapter/XLSAdapter.h"
#include "cli/CliCommon.h"
#include "crypto/UXlsSecret.h"
#include "util/UQurEncodings.h"
#include "util/UQurStreams.h"

namespace rowvault::cli {
namespace {

const char* const OpeningCommands[] = {"cells", "copy", "csv", "edit", "info", "names", "pictures"};
// A command here must also stand in OpeningCommands, since TakePasswordOptions returns early for a
// name that is not there.
const char* const SavingCommands[] = {"copy", "edit"};

template <size_t N> bool Among(const char* const (&List)[N], const std::string& Name) {
  return std::find(std::begin(List), std::end(List), Name) != std::end(List);
}

struct TPasswordOptions {
  TSecretText Password;
  bool Given = false;
  bool Encrypt = false;
  bool Decrypt = false;
};

TPasswordOptions& Options() {
  static TPasswordOptions o;
  return o;
}

// The first line of the file, without its line end.
void ReadPasswordFile(const std::string& Name, TSecretText& Out) {
  TFileStream f(FileNameArg(Name), TFileMode::fmOpenRead);
  std::string text;
  char buf[256];
  for (;;) {
    const int64_t n = f.Read(buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    // Without a line end, reading stops past 65536 bytes and all that was read becomes the
    // password.
    if (text.find('\n') != std::string::npos || text.size() > 65536) break;
  }
  SecureWipe(buf, sizeof buf);
  size_t end = text.find('\n');
  if (end == std::string::npos) end = text.size();
  // For "abc\r\n" end goes from 4 to 3, so a file with CR LF line ends gives "abc".
  if (end > 0 && text[end - 1] == '\r') --end;
  std::u16string pw = Utf8ToUtf16(std::string_view(text.data(), end));
  SecureWipe(text);
  Out.Assign(pw);
  SecureWipe(pw);
}

// Erases all occurrences of Flag, so a repeated flag counts once; the other arguments keep their
// order.
bool TakeFlag(std::vector<std::string>& Args, const std::string& Flag) {
  const auto it = std::remove(Args.begin(), Args.end(), Flag);
  const bool found = it != Args.end();
  Args.erase(it, Args.end());
  return found;
}

const char PasswordHelp[] =
    "\n"
    "--password TEXT opens an encrypted workbook with that password (without\n"
    "one, Excel's default password is tried). Other users of the machine can see\n"
    "a command line: --password-file FILE, which reads the password from the\n"
    "first line of FILE, is the safer form.\n";
const char EncryptHelp[] =
    "\n"
    "An encrypted workbook is saved encrypted again, with the same scheme and\n"
    "password. --encrypt saves it with RC4 CryptoAPI encryption and the password\n"
    "of --password or --password-file; --decrypt saves it plain.\n";

}  // namespace

std::string PasswordHelpFor(const std::string& Command) {
  std::string s;
  if (Among(OpeningCommands, Command)) s += PasswordHelp;
  if (Among(SavingCommands, Command)) s += EncryptHelp;
  return s;
}

void TakePasswordOptions(const std::string& Command, std::vector<std::string>& Args) {
  if (!Among(OpeningCommands, Command)) return;
  TPasswordOptions& o = Options();
  std::optional<std::string> text = TakeOption(Args, "password");
  std::optional<std::string> file = TakeOption(Args, "password-file");
  if (text && file) {
    SecureWipe(*text);
    throw EUsage("--password and --password-file exclude each other");
  }
  if (text) {
    std::u16string pw = Utf8ToUtf16(*text);
    SecureWipe(*text);
    o.Password.Assign(pw);
    SecureWipe(pw);
    o.Given = true;
  } else if (file) {
    ReadPasswordFile(*file, o.Password);
    o.Given = true;
  }
  if (!Among(SavingCommands, Command)) return;
  o.Encrypt = TakeFlag(Args, "--encrypt");
  o.Decrypt = TakeFlag(Args, "--decrypt");
  if (o.Encrypt && o.Decrypt) throw EUsage("--encrypt and --decrypt exclude each other");
  // An empty password, as from an empty first line of FILE, is accepted for opening but not for
  // encrypting.
  if (o.Encrypt && (!o.Given || o.Password.Empty()))
    throw EUsage("--encrypt needs a password: --password TEXT or --password-file FILE");
}

void UsePasswordOptions(TXLSFile& File) {
  const TPasswordOptions& o = Options();
  // Given decides, not the text, so an empty password the user asked for is still handed over.
  if (o.Given) File.SetOpenPassword(o.Password.Text());
}

void UseSaveOptions(TXLSFile& File) {
  const TPasswordOptions& o = Options();
  // With neither flag nothing is set, and the settings the open left in File stay.
  if (o.Encrypt) File.SetSaveEncryption(TXLSFile::TSaveEncryption::Encrypt, o.Password.Text());
  else if (o.Decrypt) File.SetSaveEncryption(TXLSFile::TSaveEncryption::Decrypt);
}

}  // namespace rowvault::cli
