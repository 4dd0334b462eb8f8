/*
 * Gives the abstract base of the client records its out-of-line destructor.
 */
#include "drawing/UXlsBaseClientData.h"

namespace rowvault {

TBaseClientData::~TBaseClientData() = default;

}  // namespace rowvault
