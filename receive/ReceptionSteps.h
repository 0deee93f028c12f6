// Pieces of a reception shared by the files of receive/.
#pragma once

class TForm1;

// Ends a completed (not stopped) reception: reports it and saves the dump,
// then runs the end-of-reception step.
void SaveReceivedDump(TForm1& form);

// Releases DataBuf and gives the controls back.
void EndOfReception(TForm1& form);
