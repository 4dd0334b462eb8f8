// Stored pictures given back as files of their kind: bitmaps as they were
// stored, metafiles inflated, a Windows metafile with its placeable header.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "drawing/UEscherRecords.h"
#include "drawing/UXlsEscher.h"

namespace rowvault {

// The file of a picture store entry, and its kind.
void SaveGraphicToStream(const TEscherBSERecord& aEntry, std::vector<uint8_t>& OutStream, TXlsImgTypes& PicType);
// Metafile data as stored (the metafile header, then the data) back to a file.
void LoadWmfInStream(std::vector<uint8_t>& OutStream, const uint8_t* InStream, size_t InSize, TXlsImgTypes PicType);
// The exclusive-or of the first ten 16-bit words of a placeable header.
uint16_t ComputeAldusChecksum(const uint8_t* aHeader);
// The usual file name extension of a kind: "emf", "wmf", "jpg", "png", "bmp", "bin".
std::string_view ImageExtension(TXlsImgTypes aType);

// A picture file as a caller hands it in: its kind, its size in pixels (at 96
// pixels per inch for metafiles) and the bytes to store (a bitmap without its
// 14-byte file header). False for a file of no kind the engine stores, or one
// too short for its header.
struct TImageFileInfo {
  TXlsImgTypes Kind = xli_Unknown;
  int32_t Width = 0;
  int32_t Height = 0;
  size_t DataOffset = 0;
};
bool ReadImageFileInfo(const uint8_t* aData, size_t aSize, TImageFileInfo& Info);

}  // namespace rowvault
