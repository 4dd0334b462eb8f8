// A picture's bytes turned into a picture store entry: bitmaps stored as they
// are, metafiles deflated, the MD5 of the bytes as the entry's identifier.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "drawing/UEscherRecords.h"
#include "drawing/UXlsEscher.h"

namespace rowvault {

// A new, fully loaded entry (not yet in the store). A metafile shorter than the
// header fields read from it (14 bytes for a WMF, 40 for an EMF) is refused with
// "Wmf file is invalid".
std::unique_ptr<TEscherBSERecord> ConvertGraphicToBSE(const std::vector<uint8_t>& Data, TXlsImgTypes DataType,
                                                      TEscherDwgGroupCache* DwgGroupCache, TEscherDwgCache* DwgCache);

}  // namespace rowvault
