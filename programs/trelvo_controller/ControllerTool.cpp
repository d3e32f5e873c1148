/*
 * Parses the tool's command line, then loads a project, runs the chosen controllers, prints their
 * values at an interval and, on request, one device's history. ParseControllerToolArgs fills the
 * options that RunControllerTool works from. That function builds a chain of run-time factories,
 * hands it to the project manager and passes the loaded project through LoadWhole,
 * ChooseControllers, FindHistoryTarget and Watch. The steps share raw pointers into the project,
 * so the project has to outlive the list of running controllers and the history target. Failures
 * travel back as an error text, printed once at the end of the run.
 */
#include "programs/trelvo_controller/ControllerTool.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "history/HistRecorderRTImpl.h"
#include "network_controller/RemoteControllerRTMaker.h"
#include "network_controller/esp32/EspControllerRTMaker.h"
#include "project_model/CommDef.h"
#include "project_model/ControllerDef.h"
#include "project_model/DefinitionNames.h"
#include "project_model/DevicePath.h"
#include "project_model/ProgramFileProject.h"
#include "project_model/ProjectMgr.h"
#include "runtime/ControllerRTLocalImpl.h"
#include "runtime/NetworkedRTFactory.h"
#include "runtime/RuntimeFactory.h"
#include "runtime/sim/DefaultCommRTMaker.h"
#include "tools/tools_src/PrintLine.h"
#include "tools/tools_src/ProgramMessages.h"
#include "tools/tools_src/WholeNumber.h"

const char kControllerToolUsage[] =
    "usage: trelvo_controller PROJECT [CONTROLLER] [--once | --cycles N] [--interval MS]\n"
    "                         [--simulate] [--history CONTROLLER/COMM/ADDRESS]\n"
    "  Runs the project's controllers (or only CONTROLLER) and prints the values of their\n"
    "  devices every interval until Ctrl-C (SIGINT) or SIGTERM. Local controllers scan their\n"
    "  lines; network controllers (ESP32 and remote) are asked over their connection.\n"
    "  PROJECT         a project file, or a program file that wraps one (such as Sample.bin)\n"
    "  --once          print once and end (the same as --cycles 1)\n"
    "  --cycles N      print N times and end\n"
    "  --interval MS   time between two prints, 100 to 3600000 ms (default 1000)\n"
    "  --simulate      run the controllers in simulation: every channel's devices are simulated\n"
    "                  and nothing is sent on a line\n"
    "  --history PATH  record history while running and print that device's history at the end\n"
    "  Exit codes: 0 done, 1 the project, the controller or the device could not be had,\n"
    "  2 a wrong command line.\n";

namespace {

// Makes run-times only for the controller asked for (every one when none was named), switched to
// simulation first when asked: the switch is never saved, so it is made as each run-time is made.
class ChosenControllerFactory : public ControllerRTFactory {
public:
    ChosenControllerFactory(ControllerRTFactory* inner, std::string name, bool simulate)
        : inner_(inner), name_(std::move(name)), simulate_(simulate) {}
    // A controller that was not asked for gets an empty holder, and ChooseControllers passes over
    // controllers without a run-time. Names are compared exactly, including case.
    RefHolder<ControllerRT> CreateControllerRT(ControllerDef* controller) override {
        if (controller && !name_.empty() && name_ != controller->GetName()) return RefHolder<ControllerRT>();
        if (controller && simulate_) controller->SetSimulated(1);
        return inner_->CreateControllerRT(controller);
    }
    void RetireControllerRT(ControllerRT* runtime) override { inner_->RetireControllerRT(runtime); }

private:
    // Not owned: RunControllerTool keeps both factories on its stack and declares the inner one
    // first, so it outlives this wrapper.
    ControllerRTFactory* inner_;
    std::string name_;
    bool simulate_;
};

struct RunningController {
    ControllerDef* definition;
    ControllerRT* runtime;
};

// The controllers the tool watches; empty, with `error` set, when there is none to run.
std::vector<RunningController> ChooseControllers(ProjectMgr* project, const std::string& name,
                                                 std::string* error) {
    std::vector<RunningController> chosen;
    // Set as soon as a name matches, even if no run-time follows, so that an unknown name and a
    // controller that cannot be run give different errors below.
    bool named = false;
    for (int32_t i = 0; i < project->ControllerCount(); ++i) {
        ControllerDef* def = project->ControllerAt(i);
        if (!name.empty() && name != def->GetName()) continue;
        named = true;
        PointAddress address;
        address.Clear();
        // A controller-level address has no channel and no device, hence the null names and the
        // -1.
        address.Init(def->GetName(), nullptr, -1, nullptr);
        address.level = kLevelController;
        ControllerRT* runtime = project->GetControllerRT(address);
        if (runtime) chosen.push_back({def, runtime});
    }
    if (!name.empty() && !named)
        *error =
            "The project has no controller named \"" + name + "\" (it has: " + ControllerNames(project) + ")";
    else if (!name.empty() && chosen.empty())
        *error = "The controller \"" + name + "\" has no run-time: its mode is not one this tool can run";
    else if (chosen.empty())
        *error = "The project has no controller to run (it has: " + ControllerNames(project) + ")";
    return chosen;
}

// The device whose history is printed, with its controller and channel.
struct HistoryTarget {
    // Points into the vector of running controllers, so that vector must not grow, shrink or be
    // replaced while the target is in use. Null means that no target was found, even if `device`
    // is already set.
    RunningController* owner = nullptr;
    CommDef* comm = nullptr;
    DeviceDef* device = nullptr;
};

HistoryTarget FindHistoryTarget(ProjectMgr* project, std::vector<RunningController>& running,
                                const std::string& path, std::string* error) {
    HistoryTarget target;
    // The path is looked up in the whole project, then the device is searched for by pointer among
    // the running controllers only. A device that exists on a controller left out of this run is
    // therefore found here but still ends in the error below.
    target.device = FindDeviceByPath(project, path.c_str(), error);
    if (!target.device) return target;
    for (RunningController& c : running) {
        for (int32_t i = 0; i < c.definition->CommCount(); ++i) {
            CommDef* comm = c.definition->CommAt(i);
            // CommAt may give null, so the loop condition tests the channel before each use.
            for (int32_t d = 0; comm && d < comm->DeviceCount(); ++d) {
                if (comm->DeviceAt(d) != target.device) continue;
                target.owner = &c;
                target.comm = comm;
                return target;
            }
        }
    }
    *error = "the device " + path + " is not on a controller that runs here";
    return target;
}

// Prints the values every interval until stopped or the cycles are done, then the history.
int Watch(const ControllerToolOptions& options, std::vector<RunningController>& running,
          const HistoryTarget& history, const StopSignal& stop, FILE* out, FILE* err) {
    // A network controller records on its own: watching it must not switch its recording on or off,
    // so only this process's own recorder is started and stopped.
    const bool recordHere = history.owner && dynamic_cast<ControllerRTLocalImpl*>(history.owner->runtime);
    if (recordHere) {
        // A recording that does not start is reported but does not end the run: the values are
        // still printed and the history is still asked for at the end.
        const StatusText started = history.owner->runtime->StartRecord(kNoStampChange, kNoStampChange);
        if (started.code != kRTDone)
            PrintLine(err, std::string("trelvo_controller: recording did not start: ") + started.text);
    }
    // A negative count runs until stopped. The wait comes before the print, so the first values
    // appear one interval after the start: with --cycles 3 --interval 500 the prints begin after
    // waits of about 500 ms each, and --once also waits one interval. A stop breaks out before the
    // next print but still goes on to the history.
    for (int64_t cycle = 0; options.cycles < 0 || cycle < options.cycles; ++cycle) {
        if (!stop.WaitUnlessRaised(options.intervalMs)) break;
        for (RunningController& c : running) PrintControllerValues(c.definition, c.runtime, out);
    }
    if (!history.owner) return kControllerToolOk;
    // Stopping closes the period running now into a record.
    if (recordHere) history.owner->runtime->StopRecord(kNoStampChange, kNoStampChange);
    std::string error;
    if (!PrintDeviceHistory(history.owner->definition, history.owner->runtime, history.comm->GetName(),
                            history.device->GetAddress(), out, &error)) {
        PrintLine(err, "trelvo_controller: " + error);
        return kControllerToolFailed;
    }
    return kControllerToolOk;
}

// Loads the project for the run. A project that does not load cleanly (cut short, devices left out,
// names a point address cannot tell apart) is not run, not even for a moment: it is read first into a
// project of its own, without run-times, and its warnings printed. False, with `error` set, when the
// project is not to be run.
bool LoadWhole(ProjectMgr* project, const std::string& path, FILE* err, std::string* error) {
    // Made without a factory, so reading the file here starts no controller. Only the second load,
    // into the caller's project, can make run-times.
    std::unique_ptr<ProjectMgr> trial(CreateProjectMgr());
    if (!LoadProjectOrProgramFile(trial.get(), path.c_str(), error)) return false;
    for (const std::string& warning : trial->LoadWarnings())
        PrintLine(err, "trelvo_controller: warning: " + warning);
    if (!trial->LoadWarnings().empty()) {
        *error = "the project " + path + " is not run: it did not load cleanly (see above)";
        return false;
    }
    // Notices are only passed on; unlike warnings they do not keep the project from running.
    for (const std::string& notice : trial->LoadNotices())
        PrintLine(err, "trelvo_controller: note: " + notice);
    trial.reset();
    std::string again;
    // The file is read a second time and may have changed since the trial, so a failure or a
    // warning now refuses the project as well.
    if (!LoadProjectOrProgramFile(project, path.c_str(), &again) || !project->LoadWarnings().empty()) {
        *error = "the project " + path + " changed while it was read: " + again;
        return false;
    }
    return true;
}

}  // namespace

bool ParseControllerToolArgs(int argc, const char* const* argv, ControllerToolOptions* options,
                             std::string* error) {
    std::vector<const char*> positional;
    bool once = false, cycles = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // Null when the option is the last word. The value is skipped with ++i only after it was
        // accepted.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        int64_t number = 0;
        if (std::strcmp(arg, "--once") == 0) {
            options->cycles = 1;
            // Kept apart from the count, because "--once --cycles 1" is refused although both ask
            // for one print.
            once = true;
        } else if (std::strcmp(arg, "--cycles") == 0) {
            cycles = true;
            if (!ParseWholeNumber(value, 1, 1000000000, &number)) {
                *error = "--cycles needs a number of prints from 1 up";
                return false;
            }
            options->cycles = number;
            ++i;
        } else if (std::strcmp(arg, "--interval") == 0) {
            if (!ParseWholeNumber(value, 100, 3600000, &number)) {
                *error = "--interval needs milliseconds from 100 to 3600000";
                return false;
            }
            options->intervalMs = static_cast<int32_t>(number);
            ++i;
        } else if (std::strcmp(arg, "--simulate") == 0) {
            options->simulate = true;
        } else if (std::strcmp(arg, "--history") == 0) {
            if (!value || !*value) {
                *error = "--history needs a device path CONTROLLER/COMM/ADDRESS";
                return false;
            }
            // Only the form of the path is checked here; whether the project has such a device is
            // known after it is loaded.
            if (!IsDevicePath(value, error)) {
                *error = "--history: " + *error;
                return false;
            }
            options->historyDevice = value;
            ++i;
        } else if (arg[0] == '-' && arg[1] != 0) {
            *error = std::string("unknown option ") + arg;
            return false;
        } else {
            // A lone "-" also lands here, since only longer words starting with '-' count as
            // options.
            positional.push_back(arg);
        }
    }
    if (once && cycles) {
        *error = "--once and --cycles N exclude each other: give one of them";
        return false;
    }
    if (positional.empty() || positional.size() > 2) {
        *error = positional.empty() ? "no project file given"
                                    : std::string("too many arguments: ") + positional[2];
        return false;
    }
    options->project = positional[0];
    options->controller = positional.size() > 1 ? positional[1] : "";
    return true;
}

int RunControllerTool(const ControllerToolOptions& options, const StopSignal& stop, FILE* out, FILE* err) {
    // Before anything can fail: every part's warnings and errors go to `err` and the daily log.
    ProgramMessages messages("trelvo_controller", err);
    // As the program's start-up: the recorder first, then the project manager that makes run-times.
    InstallProcessHistRecorder();
    // The factories are declared outside the block that holds the project, because the project
    // manager is given a pointer to the last of them, which in turn points to the ones before it.
    NetworkedRTFactory networked;
    networked.SetMaker(kModeEsp, MakeEspControllerRT);
    networked.SetMaker(kModeRemote, MakeRemoteControllerRT);
    RuntimeFactory runtimes(&networked, DefaultCommRTMaker());
    ChosenControllerFactory factory(&runtimes, options.controller, options.simulate);
    int exitCode = kControllerToolOk;
    {
        // This block ends the project's life before the recorder is released below. Within it,
        // `running` and `history` are declared after the project and so go first, while the
        // definitions they point to still exist.
        std::unique_ptr<ProjectMgr> project(CreateProjectMgr(&factory));
        std::string error;
        std::vector<RunningController> running;
        HistoryTarget history;
        if (LoadWhole(project.get(), options.project, err, &error))
            running = ChooseControllers(project.get(), options.controller, &error);
        if (!running.empty() && !options.historyDevice.empty())
            history = FindHistoryTarget(project.get(), running, options.historyDevice, &error);
        // A requested history without a usable target fails before the first print, rather than
        // after a long run. When loading failed, `running` is still empty and `error` holds the
        // reason from LoadWhole.
        if (running.empty() || (!options.historyDevice.empty() && !history.owner)) {
            PrintLine(err, "trelvo_controller: " + error);
            exitCode = kControllerToolFailed;
        } else {
            exitCode = Watch(options, running, history, stop, out, err);
        }
    }
    // Reached on success and failure alike, since the block above has no early return; it pairs
    // with the install at the start.
    ReleaseProcessHistRecorder();
    return exitCode;
}
