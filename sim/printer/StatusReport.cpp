// Writing the stand-in printer's status report.
#include "printer/StatusReport.h"

#include "printer/JsonWriter.h"

#include <algorithm>

namespace korvosim {

namespace {
// The host finds the end of a report by counting braces, strings or not: a brace inside a text the
// host chose (the job id) would cut the report short.
std::string braceless(std::string text) {
    std::replace(text.begin(), text.end(), '{', '(');
    std::replace(text.begin(), text.end(), '}', ')');
    return text;
}
} // namespace

std::string StatusReport::json() const {
    JsonWriter out;
    out.beginObject();
    out.key("metadata").beginObject().key("version").integer(1).key("type").string("status").endObject();
    out.key("printer").beginObject();
    out.key("model_name").string(modelName);
    out.key("cpu_id").string(cpuId);
    out.key("firmware")
        .beginObject()
        .key("name")
        .string(firmwareName)
        .key("version")
        .string(firmwareVersion)
        .endObject();
    out.key("accept_version").integer(acceptVersion);
    out.endObject();
    out.key("status").beginObject();
    out.key("state").string(state);
    out.key("build_plate").string(buildPlate);
    out.key("filament").string(filament);
    out.key("extruder_temperature").fixed(extruderTemperature, 1);
    out.endObject();
    out.key("job").beginObject();
    out.key("id").string(braceless(jobId));
    out.key("progress").integer(progress);
    out.key("file").string(braceless(file));
    out.key("time_elapsed").integer(timeElapsed);
    out.endObject();
    out.key("time").beginObject().key("boot").integer(timeBoot).key("idle").integer(timeIdle).endObject();
    out.key("error").integer(error);
    out.endObject();
    return out.str();
}

} // namespace korvosim
