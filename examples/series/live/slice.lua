-- A series that the viewer reads in place while the simulation runs: nothing is copied.
mode = 'realtime'
geometry = 'probe_line.txt'
component_list = {pressure = 1}
slice_list = {['now.bin'] = '0'}
