/*
 * Keeps the shape ids inside solver rules in step when shapes are deleted or drawings copied. The
 * base methods work on the data offsets that each subclass lists in ShapeIdOffsets. An offset
 * whose four bytes don't fit the data is passed over or read as 0.
 */
#include "drawing/UEscherOtherRecords.h"

#include <algorithm>

#include "util/XlsMessages.h"

namespace rowvault {

uint32_t TRuleRecord::RuleId() const { return Data.size() >= 4 ? GetLongWord(Data.data(), 0) : 0; }

// Under a solver container, raises its MaxRuleId to this rule's id if that is higher; under
// another parent nothing happens.
void TRuleRecord::AfterCreate() {
  auto* solver = dynamic_cast<TEscherSolverContainerRecord*>(FParent);
  if (solver != nullptr) solver->MaxRuleId = std::max(solver->MaxRuleId, RuleId());
}

bool TRuleRecord::DeleteRef(uint32_t ShapeId) { return OwnShape() == ShapeId; }

uint32_t TRuleRecord::OwnShape() const {
  const std::vector<size_t> ofs = ShapeIdOffsets();
  // The last offset is the rule's own shape: 12 for a connector (4, 8, 12), 4 for an arc. The list
  // must not be empty.
  const size_t own = ofs.back();
  return own + 4 <= Data.size() ? GetLongWord(Data.data(), own) : 0;
}

bool TEscherConnectorRuleRecord::DeleteRef(uint32_t ShapeId) {
  if (OwnShape() == ShapeId) return true;
  // A shape it connects goes: the connector stays, no longer attached there.
  for (size_t ofs : {size_t{4}, size_t{8}})
    if (ofs + 4 <= Data.size() && GetLongWord(Data.data(), ofs) == ShapeId) SetLongWord(Data.data(), ofs, 0);
  return false;
}

std::unique_ptr<TEscherRecord> TRuleRecord::DoCopyTo(TEscherDwgCache* aNewDwgCache,
                                                     TEscherContainerRecord* aNewParent) const {
  std::unique_ptr<TEscherRecord> r = TEscherDataRecord::DoCopyTo(aNewDwgCache, aNewParent);
  auto* rule = static_cast<TRuleRecord*>(r.get());
  // The shapes were copied before the solver that follows them.
  if (aNewDwgCache != nullptr)
    for (size_t ofs : ShapeIdOffsets()) {
      // The offsets ascend, so none after this one fits either.
      if (ofs + 4 > rule->Data.size()) break;
      auto it = aNewDwgCache->CopiedIds.find(GetLongWord(rule->Data.data(), ofs));
      // An id with no entry in CopiedIds stays as it was.
      if (it != aNewDwgCache->CopiedIds.end()) SetLongWord(rule->Data.data(), ofs, it->second);
    }
  return r;
}

}  // namespace rowvault
