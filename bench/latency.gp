# Latency distributions of one report through each relay, one panel per
# vCPU count.  bench/run writes the data: DATADIR/smpN-LABEL.dat, lines of
# "fraction microseconds", and calls this with datadir, output and smps set.
#   gnuplot -e "datadir='DIR'; output='FILE.png'; smps='1 2'" bench/latency.gp

set terminal pngcairo size 1100,480 font ",10"
set output output
set datafile separator whitespace
set logscale x
set xlabel "µs from the write into the source to the read of the output (log scale)"
set ylabel "fraction of reports"
set yrange [0:1]
set xrange [5:20000]
set grid xtics ytics mxtics
set key bottom right

labels = "kernel floor_relay floor,_keys,_per_record quillane interception-tools"
titles = "\"kernel (direct read)\" \"floor relay\" \"floor, keys, per record\" quillane interception-tools"
dashes = "1 1 2 1 1"
colours = "#808080 #1b9e77 #1b9e77 #2c5fcc #d95f02"
n = words(smps)
set multiplot layout 1, n
do for [s in smps] {
  set title sprintf("%s vCPU", s)
  plot for [i = 1:words(labels)] sprintf("%s/smp%s-%s.dat", datadir, s, word(labels, i)) \
       using 2:1 with lines linewidth 2 dashtype int(word(dashes, i)) \
       linecolor rgb word(colours, i) title word(titles, i)
}
unset multiplot
