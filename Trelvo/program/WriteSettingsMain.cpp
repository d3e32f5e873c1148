// trelvo_write_settings PORT [ADDRESSES]: writes the settings file that trelvo reads at start-up (in
// $TRELVO_HOME when set, else beside the program), naming the serial port and the address list, so
// that trelvo opens on that line. Used to try the program against simulated devices.

#include <cstdio>
#include <string>

#include "Trelvo/OemConfig.h"
#include "Trelvo/UploadMainForm.h"
#include "Trelvo/UploadSettingsFile.h"
#include "tools/tools_src/TextBasics.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: trelvo_write_settings PORT [ADDRESSES]\n");
        return 2;
    }
    ReadOEMConfig(nullptr);
    const std::string path = UPLOADMainForm::SettingsPath();
    UploadSettings settings;
    ReadUploadSettings(path.c_str(), &settings);  // keeps what an earlier file held
    settings.method = 0;
    settings.commDef->GetPortDef()->GetSerial()->SetPortName(argv[1]);
    if (argc == 3) CopyText(settings.addressList, argv[2]);
    std::string error, warning;
    if (!WriteUploadSettings(path.c_str(), settings, &error, &warning)) {
        std::fprintf(stderr, "trelvo_write_settings: %s cannot be written: %s\n", path.c_str(),
                     error.c_str());
        return 1;
    }
    std::printf("%s\n", path.c_str());
    return 0;
}
