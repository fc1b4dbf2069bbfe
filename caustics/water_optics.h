// Water's optics and the wind sea's published constants, each with its unit and source: the light, the
// sea and the help text read them from here.
#pragma once

namespace shimmerpool {

// Standard gravity, m/s^2.
const double gravity = 9.81;

// Pure water's index of refraction at 550 nm (green), and the red (650 nm) and blue (450 nm) channels'
// offsets from it. Hale and Querry (1973), Appl. Opt. 12(3), 555-563, at 25 degrees C: 1.331, 1.333 and
// 1.337 (the blue offset here, +0.005, is 0.001 wider than theirs).
const double water_ior = 1.333;
const double red_ior_offset = -0.002, blue_ior_offset = 0.005;

// Pure water's absorption coefficient, per metre, at 650, 550 and 450 nm. Pope and Fry (1997), Appl. Opt.
// 36(33), 8710-8723, table 3.
const double absorption_red = 0.340, water_absorption = 0.0565, absorption_blue = 0.00922;

// Mean-square slope of a clean sea surface against the wind speed U (m/s, 12.5 m above the sea), per unit:
// a + b U in all, and its upwind and crosswind parts. Cox and Munk (1954), J. Opt. Soc. Am. 44(11),
// 838-850, eq. 2 (clean surface).
const double cox_munk_total_a = 0.003, cox_munk_total_b = 5.12e-3;
const double cox_munk_upwind_a = 0.000, cox_munk_upwind_b = 3.16e-3;
const double cox_munk_crosswind_a = 0.003, cox_munk_crosswind_b = 1.92e-3;

// The wave spectrum of a fully developed sea: S(k) = alpha / (2 k^3) exp(-beta (g / (k U^2))^2), U the wind
// at 19.5 m, this many times the wind at 10 m (a log profile). Pierson and Moskowitz (1964), J. Geophys.
// Res. 69(24), 5181-5190; its significant wave height is 0.21 U^2 / g.
const double pierson_moskowitz_alpha = 8.1e-3, pierson_moskowitz_beta = 0.74, pierson_moskowitz_height_wind = 1.026;

// The unified directional wave spectrum of Elfouhaily, Chapron, Katsaros and Vandemark (1997), J. Geophys.
// Res. 102(C7), 15781-15796:
// - gravity-capillary waves: the wave number of slowest phase speed k_m (rad/m) and that speed c_m (m/s);
const double capillary_k = 370.0, capillary_c = 0.23;
// - the inverse wave age Omega of a fully developed sea; the JONSWAP peak enhancement gamma for
//   0.83 < Omega < 1 and its width sigma = 0.08 (1 + 4 / Omega^3);
const double elfouhaily_omega = 0.84, elfouhaily_gamma = 1.7, elfouhaily_sigma_base = 0.08;
// - the long waves' generalised Phillips-Kitaigorodskii constant alpha_p = 6e-3 sqrt(Omega);
const double elfouhaily_alpha_p = 6e-3;
// - the short waves' alpha_m = 0.01 (1 + ln(u* / c_m)) for u* <= c_m, 0.01 (1 + 3 ln(u* / c_m)) above;
const double elfouhaily_alpha_m = 0.01;
// - the spreading Delta(k) = tanh(a0 + a_p (c / c_p)^2.5 + a_m (c_m / c)^2.5), a0 = ln 2 / 4, a_p = 4,
//   a_m = 0.13 u* / c_m;
const double elfouhaily_spread_ap = 4.0, elfouhaily_spread_am = 0.13;
// - the friction velocity u* = U sqrt(C_d) from the drag coefficient C_d = (a + b U) 1e-3 of Wu (1982),
//   J. Geophys. Res. 87(C12), 9704-9706.
const double drag_a = 0.8, drag_b = 0.065;

} // namespace shimmerpool
