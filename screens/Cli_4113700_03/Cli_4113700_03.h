#pragma once
// Unit Cli_4113700_03: the NFS-e cancellation dialog. For now only its module state,
// which the unit's start-up step sets.

// True while the cancellation dialog exists.
extern bool boIdCriado;

// Start-up step of the unit: the dialog does not exist yet.
void Cli_4113700_03_Initialization();
