// The sample types the simulated instrument measures. The value is also the index of the sample-type
// choice on the measure page and the integer stored with every result, so the numbers never change.
#ifndef SORVANE_SAMPLETYPE_H
#define SORVANE_SAMPLETYPE_H

#include <QString>

namespace sorvane {

enum SampleType : int {
    SampleDsDna = 0,
    SampleSsDna = 1,
    SampleRna = 2,
    SampleProtein = 3,
    SampleProteinBca = 4,
    SampleCustom = 5,
};

// The display text of a type: "dsDNA" ... "Custom"; empty for a value outside 0 to 5 (a stored row
// may carry one).
inline QString sampleTypeName(int type)
{
    static const char *const names[] = {"dsDNA", "ssDNA", "RNA", "Protein", "Protein-BCA", "Custom"};
    if (type < SampleDsDna || type > SampleCustom)
        return QString();
    return QString::fromLatin1(names[type]);
}

} // namespace sorvane

#endif // SORVANE_SAMPLETYPE_H
