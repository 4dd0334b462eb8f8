/*
 * Keeps solver rules tied to their shapes: each rule reports its id to the solver, and a copied
 * rule has its shape ids replaced through the CopiedIds map that the shape copies filled.
 */
#include "drawing/UEscherOtherRecords.h"

#include <algorithm>

#include "util/XlsMessages.h"

namespace rowvault {

uint32_t TRuleRecord::RuleId() const { return Data.size() >= 4 ? GetLongWord(Data.data(), 0) : 0; }

void TRuleRecord::AfterCreate() {
  // Under any other parent, or none, the cast gives null and no maximum is kept.
  auto* solver = dynamic_cast<TEscherSolverContainerRecord*>(FParent);
  if (solver != nullptr) solver->MaxRuleId = std::max(solver->MaxRuleId, RuleId());
}

std::unique_ptr<TEscherRecord> TRuleRecord::DoCopyTo(TEscherDwgCache* aNewDwgCache,
                                                     TEscherContainerRecord* aNewParent) const {
  std::unique_ptr<TEscherRecord> r = TEscherDataRecord::DoCopyTo(aNewDwgCache, aNewParent);
  auto* rule = static_cast<TRuleRecord*>(r.get());
  // The shapes were copied before the solver that follows them.
  if (aNewDwgCache != nullptr)
    for (size_t ofs : ShapeIdOffsets()) {
      // The offsets ascend, so once one runs past the data the later ones do too.
      if (ofs + 4 > rule->Data.size()) break;
      auto it = aNewDwgCache->CopiedIds.find(GetLongWord(rule->Data.data(), ofs));
      // An id with no entry in the map stays as it was.
      if (it != aNewDwgCache->CopiedIds.end()) SetLongWord(rule->Data.data(), ofs, it->second);
    }
  return r;
}

}  // namespace rowvault
