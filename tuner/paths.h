// The SP5659's two routes on the bus: straight, or through the demodulator's
// I2C repeater (switched by I2CT), chosen by iic_mode at each transmission.
// Installed as pll5659's transmit and read hooks at start-up.
#pragma once

// Programs pll5659 and checks its lock: 0 locked, 1 no acknowledge, 2 bus did
// not start, 5 not locked after the lock-up wait. Presets the carrier
// frequency registers on every call.
int s0299_5659_send();

// Reads the status byte into *read_data; 2 when the bus did not start.
int s0299_5659_rd(unsigned char* read_data);
