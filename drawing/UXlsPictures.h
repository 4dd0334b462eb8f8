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

}  // namespace rowvault
