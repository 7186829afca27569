// InputEngineFactory — maps a layout's engine name to its composition engine.
#include "InputEngine.h"

namespace glyphon {

std::unique_ptr<InputEngine> createInputEngine(const QString &engineName)
{
    Q_UNUSED(engineName);
    return nullptr;
}

}  // namespace glyphon
