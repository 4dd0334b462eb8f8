// Escher records for tests: atoms and containers as bytes, and a small sheet
// drawing with the BIFF records that carry it.
#pragma once

#include <string>
#include <vector>

#include "drawing/UXlsMD5.h"
#include "tests/records/RecordTestUtil.h"

namespace rowvault::eschertest {

using recordtest::Bytes;
using recordtest::Concat;
using recordtest::Long;
using recordtest::Word;

// A digest as md5sum prints it.
inline std::string Hex(const TMd5Digest& d) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t b : d) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

inline Bytes Atom(uint16_t aPre, uint16_t aId, const Bytes& aBody) {
  return Concat({Word(aPre), Word(aId), Long(static_cast<uint32_t>(aBody.size())), aBody});
}
inline Bytes Container(uint16_t aId, std::initializer_list<Bytes> aChildren, uint16_t aInstance = 0) {
  return Atom(static_cast<uint16_t>(0xF | (aInstance << 4)), aId, Concat(aChildren));
}
inline Bytes Shape(uint32_t aShapeId, uint32_t aFlags, uint16_t aType = 0x4B) {
  return Atom(static_cast<uint16_t>(2 | (aType << 4)), 0xF00A, Concat({Long(aShapeId), Long(aFlags)}));
}
inline Bytes Anchor(uint16_t aCol1, uint16_t aRow1, uint16_t aCol2, uint16_t aRow2) {
  return Atom(0, 0xF010, Concat({Word(2), Word(aCol1), Word(0), Word(aRow1), Word(0), Word(aCol2), Word(0), Word(aRow2),
                                 Word(0)}));
}
// Shape properties that show picture aBlip (from 1) of the store.
inline Bytes BlipOpt(uint32_t aBlip) { return Atom(0x0013, 0xF00B, Concat({Word(0x4104), Long(aBlip)})); }
inline Bytes ClientData() { return Atom(0, 0xF011, {}); }
inline Bytes ClientTextbox() { return Atom(0, 0xF00D, {}); }
inline Bytes Patriarch(uint32_t aShapeId) {
  return Container(0xF004, {Atom(1, 0xF009, Bytes(16, 0)), Shape(aShapeId, 5, 0)});
}
// An OBJ record body of object type aType and id aObjId.
inline Bytes ObjBody(uint16_t aType, uint16_t aObjId) {
  return Concat({Word(0x15), Word(18), Word(aType), Word(aObjId), Word(0x6011), Bytes(12, 0), Word(0), Word(0)});
}

}  // namespace rowvault::eschertest
