// The values the menu entries send to on_menu.
#pragma once

namespace shimmerpool {

const int menu_positional_light = 0;
const int menu_directional_light = 1;
const int menu_greenish_light = 2;
const int menu_white_light = 3;
const int menu_no_caustics = 4;
const int menu_with_caustics = 5;
const int menu_switch_model = 6;
const int menu_increase_ripple = 7;
const int menu_decrease_ripple = 8;
const int menu_change_draw_mode = 9;
const int menu_divider = 32;  // handled by no case: choosing it only redraws

} // namespace shimmerpool
