/*
 * Turns a controller definition into a run-time object: the cloud host settings are collected, the
 * definition's server settings pick the relay or the direct route, and the new object goes out in
 * a reference-counting handle. Connecting is left to the Connect methods of the two classes.
 */
#include "network_controller/RemoteControllerRTMaker.h"

#include "cloud/CloudHostSettings.h"

RemoteControllerSettings RemoteSettingsFromCloudHosts() {
    RemoteControllerSettings settings;
    settings.relayHost = GetCloudServerHost();
    settings.relayPort = static_cast<uint16_t>(GetCloudServerPort());
    settings.cloudHistServerHost = GetCloudHistServerHost();
    return settings;
}

RefHolder<ControllerRT> MakeRemoteControllerRT(ControllerDef* controller) {
    return MakeRemoteControllerRT(controller, RemoteSettingsFromCloudHosts());
}

RefHolder<ControllerRT> MakeRemoteControllerRT(ControllerDef* controller, RemoteControllerSettings settings) {
    // A null definition gives an empty handle too, so callers must test the handle before using
    // it.
    if (!controller || controller->GetMode() != kModeRemote) return RefHolder<ControllerRT>();
    const ControllerServerSettings server = controller->GetServerSettings();
    ControllerRT* runtime = nullptr;
    // With the relay chosen, the definition's host and port are ignored and only its connect name
    // and password count.
    if (server.viaCloud) {
        runtime = new ControllerRTRemoteViaCloud(server.connectName, server.password, std::move(settings));
    } else {
        // No such port: the first command then says the server at port 0 does not answer, and the
        // wrong number is not taken for another port.
        const uint16_t port = server.port <= 65535 ? static_cast<uint16_t>(server.port) : 0;
        runtime = new ControllerRTRemoteDirect(server.host, port, server.password, std::move(settings));
    }
    return RefHolder<ControllerRT>(runtime);
}
