// Which controls are enabled follows from the state alone: whether a
// reception or a transmission runs, whether STOP was clicked, and what each
// list has selected. The transfer state serves one operation at a time, so
// a reception disables everything but STOP, and a transmission disables
// RECEIVE.
#pragma once

class TForm1;

enum class Transfer { None, Reception, Transmission };

// The operation under way; set by the handlers that begin and end one.
Transfer RunningTransfer();
void SetRunningTransfer(Transfer transfer);

// Enables and disables RECEIVE, TRANSMIT, STOP and "Log Clear" from the state.
void EnableControls(TForm1& form);
