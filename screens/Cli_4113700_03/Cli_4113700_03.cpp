// Unit Cli_4113700_03: module state of the cancellation dialog.
#include "screens/Cli_4113700_03/Cli_4113700_03.h"

bool boIdCriado = false;

void Cli_4113700_03_Initialization() { boIdCriado = false; }
