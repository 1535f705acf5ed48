-- Written by the simulation next to its output: what the series holds.
mode = 'normal'
geometry = 'plane.txt'
component_list = {pressure = 1, velocity = 3, temperature = 1}
slice_list = {
  ['t0000.bin'] = '0.0',
  ['t0005.bin'] = '0.5',
  ['t0010.bin'] = '1.0',
  ['t0015.bin'] = '1.5',
  ['t0020.bin'] = '2.0',
}
