#include "pluginmanager.h"

// A plug-in that records its calls in its object name.
class RecordingPlugin : public Plugin
{
public:
    RecordingPlugin() { setObjectName(QStringLiteral(TEST_PLUGIN_VARIANT)); }
    void start() override { setProperty("starts", property("starts").toInt() + 1); }
    void stop() override { setProperty("stops", property("stops").toInt() + 1); }
};

static AutoRegPlugin registrar("Probe", []() -> std::shared_ptr<Plugin> {
    return std::make_shared<RecordingPlugin>();
});
