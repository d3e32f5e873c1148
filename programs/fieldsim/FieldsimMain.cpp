// fieldsim: serves simulated field devices on a pty or a loopback TCP port until interrupted.

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "fieldsim/FieldSim.h"
#include "fieldsim/NetCtlSim.h"
#include "fieldsim/SimConfig.h"
#include "fieldsim/SimDump.h"
#include "fieldsim/TranscriptWriter.h"
#include "programs/fieldsim/FieldsimUsage.h"
#include "tools/tools_src/CommandLineRefusal.h"
#include "tools/tools_src/FileUtils.h"
#include "tools/tools_src/PrintLine.h"

namespace {
// How long the transcript's reader gets to take the last lines at the end.
constexpr int kTranscriptFinishMs = 1000;
}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    fieldsim::SimConfig config;
    std::string error;
    if (!fieldsim::ParseCommandLine(args, &config, &error)) {
        return RefuseCommandLine("fieldsim", error);
    }
    if (config.help) {
        std::fputs(fieldsim::UsageText(), stdout);
        return 0;
    }

    FILE* transcript = nullptr;
    if (config.transcriptPath == "-") {
        transcript = stdout;
    } else if (!config.transcriptPath.empty()) {
        // Never through a link, never into a FIFO or anything but a regular file; the user's alone, as
        // it holds the salt and digest of a login.
        transcript = OpenPrivateStreamForWriting(config.transcriptPath.c_str());
        if (!transcript) {
            const char* planted = WhyNotWrittenThere(config.transcriptPath.c_str());
            PrintLine(stderr, "fieldsim: cannot write the transcript '" + config.transcriptPath +
                                  "': " + (planted ? std::string("it ") + planted : std::strerror(errno)) +
                                  "; give the path of a regular file of your own");
            return 1;
        }
    }
    // Only the file or pipe gets the transcript: nobody would read a copy kept in memory.
    config.options.transcriptKept = 0;
    std::unique_ptr<fieldsim::TranscriptWriter> writer;
    if (transcript) {
        writer = std::make_unique<fieldsim::TranscriptWriter>(transcript);
        config.options.onEntry = [sink = writer.get()](const fieldsim::TranscriptEntry& entry) {
            sink->Add(fieldsim::FormatTranscriptEntry(entry));
        };
    }

    if (!config.dumpFolder.empty()) {
        config.options.onImage = [folder = config.dumpFolder](const fieldsim::ReceivedImage& image) {
            std::string why;
            if (!fieldsim::WriteReceivedImage(folder, image, &why)) PrintLine(stderr, "fieldsim: " + why);
        };
    }
    if (const char* password = std::getenv("FIELDSIM_GATEWAY_PASSWORD"))
        config.options.gatewayLogin.password = password;

    // Block the stop signals before the simulator's thread starts, so that only sigwait sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    if (config.netctl) {
        fieldsim::NetCtlOptions options;
        options.password = config.netctlPassword;
        options.field = config.options;
        options.onFirmwareBooted = [](const fieldsim::NetCtlFirmwareUpdate& update) {
            std::fprintf(stderr, "fieldsim: %s firmware of %zu bytes received and booted\n",
                         update.coprocessor ? "co-processor" : "ESP32", update.image.size());
        };
        std::unique_ptr<fieldsim::NetCtlSim> controller =
            fieldsim::StartNetCtlSim(options, static_cast<uint16_t>(config.netctlPort), &error);
        if (!controller) {
            PrintLine(stderr, "fieldsim: " + error);
            return 1;
        }
        controller->SetFault(config.netctlFault);
        std::printf("127.0.0.1:%u\n", controller->Port());
        std::fflush(stdout);
        std::fprintf(stderr, "fieldsim: network controller with %zu device(s)\n",
                     config.options.devices.size());
        int signal = 0;
        sigwait(&stopSignals, &signal);
        controller->Stop();
        return 0;
    }
    const auto port = static_cast<uint16_t>(config.tcpPort);
    std::unique_ptr<fieldsim::FieldSim> sim =
        config.serverGateway ? fieldsim::StartServerGatewayFieldSim(config.options, port, &error)
        : config.tcp         ? fieldsim::StartTcpFieldSim(config.options, port, &error)
                             : fieldsim::StartPtyFieldSim(config.options, &error);
    if (!sim) {
        PrintLine(stderr, "fieldsim: " + error);
        return 1;
    }
    if (config.tcp) {
        std::printf("127.0.0.1:%u\n", sim->Port());
    } else {
        std::printf("%s\n", sim->SlavePath().c_str());
    }
    std::fflush(stdout);
    std::fprintf(stderr, "fieldsim: %zu device(s):", config.options.devices.size());
    for (const fieldsim::DeviceSetup& device : config.options.devices)
        std::fprintf(stderr, " %d", device.address);
    std::fprintf(stderr, "\n");

    int signal = 0;
    sigwait(&stopSignals, &signal);
    sim->Stop();
    // A reader that stopped reading must not keep the program from ending.
    if (writer && !writer->Stop(kTranscriptFinishMs)) std::_Exit(0);
    writer.reset();
    if (transcript && transcript != stdout) std::fclose(transcript);
    return 0;
}
