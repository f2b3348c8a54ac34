#pragma once

// The network diagnostics without a window: "--network-info" and "--test-ports". Both read the installation's
// saved settings (from "-basefolder DIR" or the default base folder), take no instance lock and start or stop
// nothing. argv holds the program's arguments without the command's own flag.

// Prints the adapters, the selected address and the external address; 0.
int RunNetworkInfoCommand(int argc, char** argv);
// Runs the port test and prints one line per port and the final message; 0 when no port failed, else 1.
int RunPortTestCommand(int argc, char** argv);
