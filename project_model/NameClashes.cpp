#include "project_model/NameClashes.h"

#include <map>

#include "project_model/CommDef.h"
#include "project_model/ControllerDef.h"
#include "project_model/DeviceDef.h"
#include "project_model/PointAddress.h"
#include "project_model/ProjectData.h"

namespace {

// Collects names by what an address keeps of them and tells of each name that meets an earlier one.
class ClashFinder {
public:
    explicit ClashFinder(std::vector<std::string>* out) : out_(out) {}

    // `where` ends the text, as in "(controllers)" or "on the controller \"C\"".
    void Add(const std::string& name, const std::string& kind, const std::string& where) {
        const auto [it, fresh] = seen_.try_emplace(name.substr(0, kAddressNameLength), name);
        if (fresh) return;
        const std::string& first = it->second;
        out_->push_back("the " + kind + " \"" + first + "\" and \"" + name + "\" " + where +
                        (first == name ? " have the same name"
                                       : " agree in the first " + std::to_string(kAddressNameLength) +
                                             " characters that a point address keeps") +
                        ", so a point address reaches only the first of them; rename one of them in the "
                        "project");
    }

private:
    std::vector<std::string>* out_;
    std::map<std::string, std::string> seen_;
};

void FindChannelClashes(ControllerDef* controller, std::vector<std::string>* out) {
    ClashFinder channels(out);
    const std::string where = std::string("of the controller \"") + controller->GetName() + "\"";
    for (int32_t i = 0; i < controller->CommCount(); ++i)
        if (CommDef* comm = controller->CommAt(i)) channels.Add(comm->GetName(), "comm channels", where);
}

}  // namespace

std::vector<std::string> AddressNameClashes(const ProjectData& data) {
    std::vector<std::string> out;
    // Every controller once: a network controller is also the nested controller of its own first device.
    std::vector<ControllerDef*> controllers;
    const auto addOnce = [&controllers](ControllerDef* c) {
        for (ControllerDef* known : controllers)
            if (known == c) return;
        controllers.push_back(c);
    };
    for (const RefHolder<ControllerDef>& c : data.controllers) addOnce(c.Get());
    for (const RefHolder<ControllerDef>& c : data.controllers) {
        for (int32_t i = 0; i < c->CommCount(); ++i) {
            CommDef* comm = c->CommAt(i);
            for (int32_t d = 0; comm && d < comm->DeviceCount(); ++d)
                if (ControllerDef* nested = comm->DeviceAt(d)->GetNestedController()) addOnce(nested);
        }
    }
    ClashFinder names(&out);
    for (ControllerDef* c : controllers) names.Add(c->GetName(), "controllers", "of the project");
    for (ControllerDef* c : controllers) FindChannelClashes(c, &out);
    return out;
}
