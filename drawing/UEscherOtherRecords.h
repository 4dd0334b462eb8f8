// The rule records of a drawing's solver container: they name shapes by id, so a
// copy of the drawing gives them the copies' ids.
#pragma once

#include "drawing/UEscherRecords.h"

namespace rowvault {

class TRuleRecord : public TEscherDataRecord {
public:
  using TEscherDataRecord::TEscherDataRecord;
  uint32_t RuleId() const;
  void AfterCreate() override;
  // Shape ShapeId is gone: the rule forgets it; true when the rule must go with
  // it (its connector, or its one shape).
  virtual bool DeleteRef(uint32_t ShapeId);
  // The shape the rule belongs to: the connector, or its one shape.
  uint32_t OwnShape() const;
  std::unique_ptr<TEscherRecord> DoCopyTo(TEscherDwgCache* aNewDwgCache,
                                          TEscherContainerRecord* aNewParent) const override;

protected:
  // Data offsets of the shape ids the rule names.
  virtual std::vector<size_t> ShapeIdOffsets() const = 0;
};

// Shapes A and B and the connector C, then connection sites.
class TEscherConnectorRuleRecord : public TRuleRecord {
public:
  using TRuleRecord::TRuleRecord;
  bool DeleteRef(uint32_t ShapeId) override;

protected:
  std::vector<size_t> ShapeIdOffsets() const override { return {4, 8, 12}; }
};

// Arc and callout rules: one shape.
class TEscherArcRuleRecord : public TRuleRecord {
public:
  using TRuleRecord::TRuleRecord;

protected:
  std::vector<size_t> ShapeIdOffsets() const override { return {4}; }
};

class TEscherCalloutRuleRecord : public TEscherArcRuleRecord {
public:
  using TEscherArcRuleRecord::TEscherArcRuleRecord;
};

class TEscherSplitMenuRecord : public TEscherDataRecord {
public:
  using TEscherDataRecord::TEscherDataRecord;
};

}  // namespace rowvault
