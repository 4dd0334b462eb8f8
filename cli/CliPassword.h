// The password options of the commands that open workbooks, taken in one
// place for all of them: --password TEXT, --password-file FILE and, for the
// commands that save, --encrypt and --decrypt.
#pragma once

#include <string>
#include <vector>

namespace rowvault {
class TXLSFile;
}

namespace rowvault::cli {

// Removes the options from Args when the command takes them and keeps their
// values; EUsage for a misuse, the engine's message when FILE cannot be read.
void TakePasswordOptions(const std::string& Command, std::vector<std::string>& Args);

// Gives File the password for its next open, and what its saves write.
void UsePasswordOptions(TXLSFile& File);
// After the open: the save settings (--encrypt, --decrypt) on top of what was read.
void UseSaveOptions(TXLSFile& File);

// The paragraphs on these options for the command's --help ("" when it takes none).
std::string PasswordHelpFor(const std::string& Command);

}  // namespace rowvault::cli
