# Reads a capture of the lock screen in ImageMagick's text form (`convert IMAGE txt:-`)
# and measures its white title, the only pure white in the columns left of `limit`:
# prints its solid pixels, its edge pixels (white blended over the #5522FA backdrop) and
# its first and last row. Text rasterised at its size on screen has edges one pixel
# wide, so its edge pixels grow with its size while its solid ones grow with its area;
# a picture scaled up keeps the proportion of the two.
BEGIN { FS = "[(),: ]+" }
NR > 1 {
  x = $1; y = $2; r = $3; g = $4; b = $5
  if (x >= limit) next
  if (r >= 250 && g >= 250 && b >= 250) {
    solid++
    if (top == "" || y < top) top = y
    if (y > bottom) bottom = y
    next
  }
  a = (g - 34) / 221
  if (a > 0.1 && a < 0.9 && (r - (85 + 170 * a))^2 < 64 && (b - (250 + 5 * a))^2 < 64) edge[y]++
}
END {
  for (y in edge) if (y + 0 >= top && y + 0 <= bottom) edges += edge[y]
  print solid + 0, edges + 0, top, bottom
}
