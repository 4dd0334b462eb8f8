// Financial functions: annuities and their iterations, depreciation, cash
// flows at dates, and the securities of the add-in pack with their coupon
// schedules and day-count bases.
#pragma once

#include <span>

#include "formula/UXlsEvalArgs.h"

namespace rowvault {

std::span<const TFnEntry> XlsFnFinancial();

// The annuity of PV, FV, PMT, NPER: present value, payment each period (at the
// start of the period when Type is 1) and future value balance to zero.
double XlsFinFv(double Rate, double Nper, double Pmt, double Pv, bool Type);
double XlsFinPv(double Rate, double Nper, double Pmt, double Fv, bool Type);
double XlsFinPmt(double Rate, double Nper, double Pv, double Fv, bool Type);
// The interest part of payment Per (1-based).
double XlsFinIpmt(double Rate, double Per, double Nper, double Pv, double Fv, bool Type);

}  // namespace rowvault
