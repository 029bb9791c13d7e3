// The two error handlers handed to bus transfers. They only record the outcome
// in the error flags; showing and recovering is done later, inside key waits.
#pragma once

// Demodulator transfers: 0 completed, 1 not acknowledged, 2 start failed.
void demod_no_ack(int type);
// Synthesizer transfers: as above, plus 5 not locked; -1, 3 and 4 are ignored.
void er_proc(int type);
