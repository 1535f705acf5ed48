-- A small study packed into build/demo_workspace. Run it from this directory:
--   ../build/kesp_proc demo.lua
kesp_workspace('../build/demo_workspace', 'kesp_proc demo')

-- The model is written by a small generator kept beside it.
dofile('models/bracket.lua')
kesp_push({
  {id = 'bracket', visible = true, path = 'models/bracket.obj', r = 0.6, g = 0.62, b = 0.65, a = 1},
}, 'GEO')

kesp_push({
  {id = 'inlet', visible = true, x = 0.0, y = 0.5, z = 1.0, r = 0.05},
  {id = 'outlet', visible = true, x = 4.0, y = 0.5, z = 1.0, r = 0.05},
  {id = 'probe_1', visible = false, x = 2.0, y = 0.25, z = 0.75, r = 0.02},
}, 'POI')

kesp_push({
  {id = 'wake', path = 'series/wake', visible = true, preload_series = false},
  {id = 'live', path = 'series/live', visible = false, preload_series = true},
}, 'SLI')
