#pragma once

#include <QMetaType>
#include <complex>
#include <vector>

namespace vesk::halvane {

// One block of complex single-precision (in-phase, quadrature) samples as read from the
// receiver; it crosses from the sweep thread to the demodulator in queued calls.
using IqSamples = std::vector<std::complex<float>>;

} // namespace vesk::halvane

Q_DECLARE_METATYPE(vesk::halvane::IqSamples)
