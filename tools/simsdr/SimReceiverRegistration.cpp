#include "tools/simsdr/SimEnumerator.h"

#include <SoapySDR/Registry.hpp>

namespace vesk::halvane::simsdr {

namespace {

// Loading the module registers the driver with SoapySDR.
const SoapySDR::Registry registration("vesksim", &SimEnumerator::find, &SimEnumerator::make,
                                      SOAPY_SDR_ABI_VERSION);

} // namespace

} // namespace vesk::halvane::simsdr
