/*
 * Holds the help text of the fieldsim simulator as one string literal, which the program's main
 * prints to standard output for the help option before it opens a transcript or starts a
 * simulator. Nothing here parses an option: main hands the arguments to ParseCommandLine and works
 * from the settings that fills in, so a change to an option has to be carried into this text by
 * hand. Some of what the text promises is kept in main itself: the line with the pty path or the
 * loopback address and port, the environment variable for the gateway password, and exit codes 0
 * and 1.
 */
#include "programs/fieldsim/FieldsimUsage.h"

namespace fieldsim {

// Returns a pointer to a literal that lives for the whole run, so the caller has nothing to free.
// main looks at the help setting only after ParseCommandLine has succeeded, so a command line that
// it refuses ends in the refusal and not in this text. main prints with fputs, which knows no
// format specifiers, so a percent sign added here would come out as typed; a printf with this text
// as its format would not keep it. fputs adds no line break either, so the one before the closing
// delimiter ends the last line.
const char* UsageText() {
    // In a raw literal line breaks, quotes, backslashes and indentation stand as typed, so the
    // columns are aligned right here. It ends at the first closing parenthesis directly followed
    // by a double quote; a quoted word inside parentheses is fine, because there the quote comes
    // first. The text starts on this line to avoid an empty first line in the output. In the fault
    // notation it describes, silent@6+3 lets three requests with sub-command 6 pass and drops the
    // reply from the fourth on; silent*2@6+3 would drop it for the fourth and fifth only.
    return R"(fieldsim - simulated field devices for the device protocol over Modbus function 70

Usage: fieldsim [--pty | --tcp PORT | --server-gateway PORT | --netctl PORT [--password TEXT]
                 [--netctl-fault FAULT]]
                [--device SETTINGS]... [--fault ADDR:FAULT]...
                [--config FILE] [--transcript FILE|-] [--pace BAUD] [--gap MS] [--echo MS]
                [--absent-unit CODE] [--dump-programs DIR] [--gateway-user NAME] [--gateway-network ID]
                [--help]

  --pty              serve Modbus RTU on a new pty pair (default); the first line printed is the
                     slave path to open, for example /dev/pts/7
  --tcp PORT         serve Modbus TCP on 127.0.0.1:PORT (0 picks a free port); the first line
                     printed is 127.0.0.1:PORT; the unit id is the device address
  --server-gateway PORT
                     serve as a server gateway on 127.0.0.1:PORT (0 picks a free port): SHP frames,
                     a login with the MD5 digest of a salt and the password, then requests 1001
                     answered 2001 (2002 when the device is silent, 2003 for badcrc); the first line
                     printed is 127.0.0.1:PORT. The password is the environment variable
                     FIELDSIM_GATEWAY_PASSWORD (default "fieldsim"), never a command-line argument
  --gateway-user NAME  the user the server gateway admits (default "fieldsim")
  --gateway-network ID the only network ID the server gateway serves (default: any; others get 2004)
  --netctl PORT      act as a network controller on UDP 127.0.0.1:PORT (0 picks a free port; the
                     devices' usual port is 5002): it answers Dev32 commands (alive status, identity,
                     reset) and passes Modbus requests (command 0x1019) to the devices behind it; the
                     first line printed is 127.0.0.1:PORT. Pick "ESP UDP Gateway" in trelvo and enter
                     that address and port
  --password TEXT    the network controller's password (--netctl only): requests must come
                     enciphered with it, and replies go back enciphered; prefer the config file's
                     "password TEXT" line, since a command line is visible to other users
  --netctl-fault FAULT the network controller itself misbehaves (--netctl only): KIND[=MS][*COUNT],
                     COUNT commands only. Kinds: silent; delay=MS; fullwait (a device that does not
                     answer gets "MB Timeout" only after the whole wait the request told); damaged[=MS]
                     (a copy of the reply with a broken CRC first, the reply MS ms later, default 100);
                     plain (the reply not enciphered); replay[=MS] (the previous reply sent again first)
  --device SETTINGS  add a device (without any, one device at address 1): key=value pairs
                     separated by commas:
                       addr=1..247      device address (required)
                       serial=N         serial number           hw=N, hw2=N  hardware code bytes
                       version=MAJ.MIN  firmware version         pid=N        program id
                       name=TEXT        program name (15 chars)  text2=, text3= further texts
                       flag=N, last=N   identity flag and last byte
                       ident=N          data bytes of the identity reply (58 holds all fields)
                       type=N, fw=N     pre-configuration device type and version
                       preconfig=HH.HH.HH.HH.HH  pre-configuration data bytes as they stand
                       scan=N, chunk=N  scan area bytes and bytes per scan reply
                       override=N       manual-override bytes
                       locked=0|1       registers 12, 13, 15 need the unlock request (default 1)
                       unlockkey=N      only this unlock argument unlocks (default: any)
  --fault ADDR:FAULT a fault for a device: KIND[=VALUE][*COUNT][@SUB][+AFTER], COUNT requests only, SUB only
                     function-70 requests with that sub-command, AFTER matching requests pass first
                     (silent@6+3: the device goes silent from the fourth program page). Kinds:
                       silent           no reply
                       delay=MS         reply after MS milliseconds
                       badcrc           reply with a wrong CRC
                       short=N          only the first N bytes of the reply frame
                       split=MS         the reply in two halves, MS ms apart
                       exception=CODE   Modbus exception reply (C6 CODE for function 70)
                       gateway          46 0B
                       wrongcode        an unexpected reply code
                       notaccepted      46 42
                       shortdata=N      reply data cut to N bytes
                       noise=MS         bytes on the line for MS ms, 40 ms after the reply
                       wrongaddr        the reply carries another address
                       badecho          a register write (function 6) echoes another value, a
                                        register block write (16) another count
                       late=MS          the reply goes out when the next request comes, before
                                        that one's reply (on the pty MS ms before it, default 0)
                       twice=MS         the reply goes out twice (on the pty MS ms apart, default 0)
                       gatewaylate      (TCP, server gateway) the gateway's no-answer at once, the
                                        device's reply late as above
                     On TCP, badcrc (and devices sharing an address) give the gateway's exception 11,
                     short, split and noise act on the Modbus TCP frame and the connection.
  --echo MS          the line repeats every request, as an RS-485 adapter's local echo does; the
                     reply follows MS ms after the echo (pty only)
  --absent-unit CODE a unit that no device serves gets Modbus exception CODE, as a gateway answers
                     (11: the target device failed to respond); without it no reply (TCP only)
  --dump-programs DIR  after each completed program upload write the image the device received
                     to DIR/program-ADDR.bin (ADDR three digits, for example program-005.bin), and
                     after each flashed firmware the device's whole 128 KiB flash to DIR/flash-ADDR.bin;
                     a newer image replaces the file whole
  --config FILE      read settings, one a line: "device SETTINGS", "fault ADDR:FAULT", "tcp PORT", "pty",
                     "pace BAUD", "gap MS", "echo MS", "absent-unit CODE", "dump-programs DIR",
                     "server-gateway PORT", "gateway-user NAME", "gateway-network ID", "netctl PORT",
                     "password TEXT"; '#' starts a comment; a regular file of at most 1 MiB
  --transcript FILE  write every frame with its time to FILE ("-" for standard output)
  --pace BAUD        let replies take as long as both frames would at BAUD
  --gap MS           silence that ends a request frame on the pty (default 3)

The devices answer function 70 (identity, scans, values, program pages, reset, pre-configuration,
address change, unlock, clock, manual override, clear NV) and functions 3, 6 and 16 on the holding
registers 12, 13 and 15. Address 0 executes without a reply. A changed address takes effect at the
device's next reset (function 70 reset); until then it answers at its old address. Stop with Ctrl-C.

Exit codes: 0 stopped (Ctrl-C or SIGTERM), 1 it could not serve (or write its transcript), 2 a wrong
command line.
)";
}

}  // namespace fieldsim
