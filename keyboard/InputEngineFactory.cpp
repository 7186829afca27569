// InputEngineFactory — maps a layout's engine name to its composition engine.
#include "InputEngine.h"

#include "HangulInputEngine.h"
#include "PinyinInputEngine.h"
#include "RomajiInputEngine.h"

namespace glyphon {

std::unique_ptr<InputEngine> createInputEngine(const QString &engineName)
{
    // Names compare exactly: the layout validation admits these three and "direct" only.
    if (engineName == QLatin1String("pinyin"))
        return std::make_unique<PinyinInputEngine>();
    if (engineName == QLatin1String("romaji"))
        return std::make_unique<RomajiInputEngine>();
    if (engineName == QLatin1String("hangul"))
        return std::make_unique<HangulInputEngine>();
    return nullptr;
}

} // namespace glyphon
