// The transport factory of a physical comm port.
#include "device_access/CommNetImpl.h"
#include "device_access/GatewayNet.h"
#include "device_access/OndrelNetImpl.h"
#include "device_access/ServerGatewayNet.h"
#include "device_access/TarselNet.h"
#include "project_model/CommDef.h"
#include "runtime/CommRTDev.h"

// The port's kind picks the line, which is configured here and then wrapped in an ovCommNet. A
// null result means failure, and why then tells the two cases apart: kRTNotFound for a channel
// without port settings, kRTNotSent for a kind the switch has no case for. On success why is left
// as it was, so a caller has to test the pointer and not the text.
std::unique_ptr<ovCommNet> MakeCommTransport(CommDef* def, StatusText* why) {
    COMMPortDef* port = def->GetPortDef();
    if (!port) {
        why->Set(kRTNotFound, "Comm(%s) has no port settings", def->GetName());
        return nullptr;
    }
    std::unique_ptr<ovNet> line;
    switch (port->GetKind()) {
        case kPortSerial: {
            SerialPortDef* serial = port->GetSerial();
            auto net = std::make_unique<CommNetImpl>();
            net->Configure(serial->GetPortName(), static_cast<int32_t>(serial->GetBaud()),
                           static_cast<int32_t>(serial->GetTimeOut()), serial->GetParity());
            line = std::move(net);
            break;
        }
        case kPortMBGateway: {
            MBGatewayDef* gateway = port->GetMBGateway();
            // Held as the concrete type until it is configured, because the move into line leaves
            // only the ovNet view and empties net. Configure must therefore come before the move,
            // here and in the cases below.
            std::unique_ptr<GatewayNet> net(CreateGatewayNet());
            net->Configure(gateway->GetHost(), static_cast<int32_t>(gateway->GetPort()));
            line = std::move(net);
            break;
        }
        case kPortTarsel: {
            TarselDef* service = port->GetTarsel();
            std::unique_ptr<TarselNet> net(CreateTarselNet());
            net->Configure(service->GetServiceHost(), static_cast<int32_t>(service->GetServicePort()),
                           service->GetLoginText1(), service->GetLoginText2(),
                           static_cast<int32_t>(service->GetTargetId()), service->GetToDevice());
            line = std::move(net);
            break;
        }
        case kPortServerGateway: {
            ServerGatewayDef* server = port->GetServerGateway();
            std::unique_ptr<ServerGatewayNet> net(CreateServerGatewayNet());
            net->Configure(server->GetHost(), static_cast<int32_t>(server->GetPort()), server->GetUserName(),
                           server->GetPassword(), server->GetNetworkId());
            line = std::move(net);
            break;
        }
        case kPortOndrel: {
            OndrelDef* ondrel = port->GetOndrel();
            line = std::make_unique<OndrelNetImpl>(ondrel->GetPortName(),
                                                   static_cast<int32_t>(ondrel->GetNumber()));
            break;
        }
        // A kPortSimulation port also ends here, since simulated channels are given to the maker
        // under another kind and need no line.
        default:
            why->Set(kRTNotSent, "Comm(%s): port kind %u has no transport on this system", def->GetName(),
                     port->GetKind());
            return nullptr;
    }
    // The line moves into the wrapper, so the caller owns both through one pointer.
    return std::make_unique<ovCommNet>(std::move(line));
}
