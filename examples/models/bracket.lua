-- Writes models/bracket.obj and models/bracket.mtl: an L-shaped bracket, extruded from a concave
-- six-corner outline. Its caps are the concave polygon, its sides are quads, and no face has
-- normals, so the loader computes them.
local outline = {{0, 0}, {3, 0}, {3, 1}, {1, 1}, {1, 2}, {0, 2}}
local height = 0.5

local obj = assert(io.open('models/bracket.obj', 'w'))
obj:write('# L-shaped bracket, written by models/bracket.lua\n')
obj:write('mtllib bracket.mtl\n', 'o bracket\n', 'usemtl steel\n')
for _, z in ipairs({0, height}) do
  for _, p in ipairs(outline) do obj:write(string.format('v %g %g %g\n', p[1], p[2], z)) end
end
local n = #outline
local bottom, top = {}, {}
for i = n, 1, -1 do bottom[#bottom + 1] = i end
for i = 1, n do top[#top + 1] = n + i end
obj:write('f ', table.concat(bottom, ' '), '\n')
obj:write('f ', table.concat(top, ' '), '\n')
for i = 1, n do
  local j = i % n + 1
  obj:write(string.format('f %d %d %d %d\n', i, j, n + j, n + i))
end
obj:close()

local mtl = assert(io.open('models/bracket.mtl', 'w'))
mtl:write('newmtl steel\n', 'Ka 0.1 0.1 0.1\n', 'Kd 0.6 0.62 0.65\n', 'Ks 0.9 0.9 0.9\n',
          'Ns 80\n', 'illum 2\n')
mtl:close()
