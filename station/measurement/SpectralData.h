// An absorbance spectrum: (wavelength in nm, absorbance) pairs in ascending wavelength order. The
// engine builds it, the measure page keeps it and the spectrum chart draws it.
#ifndef SORVANE_SPECTRALDATA_H
#define SORVANE_SPECTRALDATA_H

#include <QList>

#include <utility>

namespace sorvane {

using SpectralData = QList<std::pair<double, double>>;

} // namespace sorvane

#endif // SORVANE_SPECTRALDATA_H
