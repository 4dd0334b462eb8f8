// Computes the formulas of a workbook from their tokens and stores every result
// as the formula's cached result. Cells are computed in the order their
// dependencies ask for, on an explicit stack (a chain of 65,536 cells needs no
// deep call stack); cycles get 0, or iterate when the workbook asks for it.
// After a recalculation the evaluator remembers what each formula read, so that
// a changed cell recomputes only the formulas that depend on it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "formula/UXlsEvalValue.h"

namespace rowvault {

class TWorkbook;

class TXlsEvaluator {
public:
  // The workbook must outlive the evaluator and keep its cells where they are:
  // after rows, columns or sheets move, or formulas change, make a new one.
  TXlsEvaluator(TWorkbook& Book, std::u16string FileName);
  ~TXlsEvaluator();
  TXlsEvaluator(const TXlsEvaluator&) = delete;
  TXlsEvaluator& operator=(const TXlsEvaluator&) = delete;

  // Computes every formula afresh and stores the results.
  void Recalc();
  // The value of a cell of sheet Sheet changed (not its formula): the formulas
  // that read it are computed at the next Update.
  void CellChanged(int32_t Sheet, int32_t Row, int32_t Col);
  // A formula was put in the cell of sheet Sheet (a new one, or one that
  // replaced a value or another formula): it and what depends on it are
  // computed at the next Update. False when the evaluator cannot follow (the
  // cell is part of an array formula or data table): make a new one then.
  bool FormulaChanged(int32_t Sheet, int32_t Row, int32_t Col);
  // Computes what changed cells and volatile functions left out of date; a full
  // Recalc when none was made yet.
  void Update();
  bool HasRecalculated() const;

  // Cycles found ("Sheet1!A1, Sheet1!B1") and functions that are not built,
  // one text each, in the order met, for the last Recalc or Update.
  const std::vector<std::u16string>& CycleWarnings() const;
  const std::vector<std::u16string>& MissingFunctions() const;
  // For each of them, the number of cells that call it.
  const std::vector<int64_t>& MissingFunctionCells() const;
  // Formulas the last Recalc or Update computed.
  int64_t ComputedCount() const;

  // The work one formula may do (cells read, characters made); past it the
  // formula gives #VALUE!.
  void SetWorkBound(int64_t Work);

  // Evaluates tokens (length word, tokens, array constants, as a FORMULA body
  // holds them from offset 20) as the formula of a cell, without storing
  // anything: for tests and the fuzzer.
  TEvalValue EvaluateTokens(int32_t Sheet, int32_t Row, int32_t Col, std::span<const uint8_t> Rpn, bool ArrayFormula);

private:
  class TImpl;
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace rowvault
