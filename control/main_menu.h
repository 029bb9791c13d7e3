// The start-up sequence after the options, the main menu with its own two
// items (Hard Reset, Quit) and the question whether to keep the set-up.
#pragma once

// Runs the tool from opening the graphics surface to closing it.
int run_tool(int iic_bus_speed);

void base();
int hreset_if(int left_edge, int cell_y, int not_used);
int exit_if(int left_edge, int cell_y, int not_used);
void for_next_startup();
