#!/usr/bin/python3
"""Quicklooks of a radiometer's products from their NetCDF export.

usage: tools/quicklook.py FILE.nc [FILE.nc ...] -o DIR

Reads the files `rmxctl products netcdf` writes (one per product type) and
draws, as PNG into DIR:
  brt.png   brightness temperatures of every channel over time (BRT, and
            olc.png / wvl.png for the line products)
  lwp.png   liquid water path over time
  iwv.png   integrated water vapour over time
  tpc.png   temperature profile, time-height picture
  hpc.png   humidity profile (absolute, and relative when present), time-height
  hkd.png   the instrument's temperatures (ambient target, receivers) from the
            housekeeping, when its records carry them
Files of other types (sensors, level 0) are passed over. A
file without samples gives a picture that says so. Prints the path of each
picture written.

Needs Debian's python3-matplotlib and python3-netcdf4 (scripts/setup.sh).
"""

import argparse
import datetime
import os
import re
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.dates as mdates  # noqa: E402
import matplotlib.pyplot as plt  # noqa: E402
import netCDF4  # noqa: E402
import numpy as np  # noqa: E402


def sample_times(nc):
    """The samples' times as datetimes, and the time base's name."""
    var = nc.variables["time"]
    units = getattr(var, "units", "seconds since 2001-01-01 00:00:00")
    m = re.match(r"seconds since (\d{4})-(\d\d)-(\d\d)[ T](\d\d):(\d\d):(\d\d)", units)
    if not m:
        raise ValueError("time units '%s' are not seconds since a date" % units)
    epoch = datetime.datetime(*(int(g) for g in m.groups()))
    times = [epoch + datetime.timedelta(seconds=float(s)) for s in var[:]]
    return times, getattr(var, "time_reference", "UTC")


def product_type(nc, path):
    """The product type of an exported file: its global attribute, else its name."""
    t = getattr(nc, "product_type", None)
    if t:
        return str(t).upper()
    return os.path.splitext(os.path.basename(path))[0].upper()


def empty_picture(out, title, path):
    fig, ax = plt.subplots(figsize=(10, 4))
    ax.set_axis_off()
    ax.text(0.5, 0.5, "%s\nno samples in %s" % (title, os.path.basename(path)), ha="center", va="center",
            fontsize=14)
    fig.savefig(out, dpi=100)
    plt.close(fig)


def time_axis(ax, base):
    ax.xaxis.set_major_formatter(mdates.DateFormatter("%H:%M"))
    ax.set_xlabel("time (%s)" % base)
    ax.grid(True, alpha=0.3)


def series_picture(out, times, base, values, label, title, rain=None):
    fig, ax = plt.subplots(figsize=(10, 4))
    ax.plot(times, values, lw=0.8, color="tab:blue")
    if rain is not None and np.any(rain):
        ax.scatter(np.array(times)[rain], np.asarray(values)[rain], s=4, color="tab:red", label="rain")
        ax.legend(loc="upper right")
    ax.set_ylabel(label)
    ax.set_title(title)
    time_axis(ax, base)
    fig.autofmt_xdate()
    fig.tight_layout()
    fig.savefig(out, dpi=100)
    plt.close(fig)


def frequency_bands(frequencies):
    """Channel indices grouped by band: a gap of more than 10 GHz starts a new
    one, so that the water vapour and oxygen channels get a panel each."""
    order = sorted(range(len(frequencies)), key=lambda i: frequencies[i])
    bands = []
    for i in order:
        if bands and frequencies[i] - frequencies[bands[-1][-1]] <= 10.0:
            bands[-1].append(i)
        else:
            bands.append([i])
    return bands


def channels_picture(out, times, base, tb, frequencies, title):
    bands = frequency_bands(frequencies)
    fig, axes = plt.subplots(len(bands), 1, figsize=(10, 4 * len(bands)), squeeze=False)
    for ax, band in zip(axes[:, 0], bands):
        cmap = plt.get_cmap("viridis", max(len(band), 2))
        for k, i in enumerate(band):
            ax.plot(times, tb[:, i], lw=0.8, color=cmap(k), label="%.2f GHz" % frequencies[i])
        ax.set_ylabel("brightness temperature (K)")
        ax.legend(loc="center left", bbox_to_anchor=(1.01, 0.5), fontsize=8)
        time_axis(ax, base)
    axes[0, 0].set_title(title)
    fig.autofmt_xdate()
    fig.tight_layout()
    fig.savefig(out, dpi=100)
    plt.close(fig)


def profile_picture(out, times, base, altitudes, panels, title):
    """panels: (values[time, altitude], label, colour map) each."""
    fig, axes = plt.subplots(len(panels), 1, figsize=(10, 4 * len(panels)), squeeze=False)
    t = mdates.date2num(times)
    for ax, (values, label, cmap) in zip(axes[:, 0], panels):
        mesh = ax.pcolormesh(t, altitudes, np.asarray(values).T, shading="nearest", cmap=cmap)
        fig.colorbar(mesh, ax=ax, label=label)
        ax.set_ylabel("altitude above the instrument (m)")
        ax.xaxis_date()
        time_axis(ax, base)
    axes[0, 0].set_title(title)
    fig.autofmt_xdate()
    fig.tight_layout()
    fig.savefig(out, dpi=100)
    plt.close(fig)


def draw(path, outdir):
    """Draws the pictures of one file; returns the paths written."""
    written = []
    with netCDF4.Dataset(path) as nc:
        nc.set_auto_mask(False)
        kind = product_type(nc, path)
        v = nc.variables
        times, base = sample_times(nc)
        rain = np.asarray(v["rain_flag"][:]) != 0 if "rain_flag" in v else None
        if "tb" in v and "frequency" in v and v["tb"].ndim == 2:
            name = {"OLC": "olc", "WVL": "wvl"}.get(kind, "brt")
            out = os.path.join(outdir, name + ".png")
            title = "Brightness temperatures (%s)" % os.path.basename(path)
            if not times:
                empty_picture(out, title, path)
            else:
                channels_picture(out, times, base, np.asarray(v["tb"][:]), np.asarray(v["frequency"][:]), title)
            written.append(out)
        for var, name, label, title in (("lwp", "lwp", "liquid water path (g/m²)", "Liquid water path"),
                                        ("iwv", "iwv", "integrated water vapour (kg/m²)", "Integrated water vapour")):
            if var not in v:
                continue
            out = os.path.join(outdir, name + ".png")
            if not times:
                empty_picture(out, title, path)
            else:
                series_picture(out, times, base, np.asarray(v[var][:]).reshape(len(times)), label, title, rain)
            written.append(out)
        if "altitude" in v and ("temperature" in v or "absolute_humidity" in v):
            altitudes = np.asarray(v["altitude"][:])
            if "temperature" in v:
                name, title = ("tpb", "Boundary-layer temperature profile") if kind == "TPB" else ("tpc", "Temperature profile")
                panels = [("temperature", "temperature (K)", "coolwarm")]
            else:
                name, title = "hpc", "Humidity profile"
                panels = [("absolute_humidity", "absolute humidity (g/m³)", "Blues")]
                if "relative_humidity" in v:
                    panels.append(("relative_humidity", "relative humidity (%)", "GnBu"))
            out = os.path.join(outdir, name + ".png")
            if not times:
                empty_picture(out, title, path)
            else:
                profile_picture(out, times, base, altitudes,
                                [(np.asarray(v[p][:]), label, cmap) for p, label, cmap in panels], title)
            written.append(out)
        temperatures = [(name, label) for name, label in (
            ("ambient_target_temperature_1", "ambient target 1"), ("ambient_target_temperature_2", "ambient target 2"),
            ("receiver_temperature_1", "receiver 1"), ("receiver_temperature_2", "receiver 2")) if name in v]
        if kind == "HKD" and temperatures:
            out = os.path.join(outdir, "hkd.png")
            title = "Instrument temperatures (housekeeping)"
            if not times:
                empty_picture(out, title, path)
            else:
                fig, ax = plt.subplots(figsize=(10, 4))
                for name, label in temperatures:
                    values = np.asarray(v[name][:], dtype=float)
                    if np.any(values > 0.0):  # a sensor that is not fitted reads 0
                        ax.plot(times, values, lw=1.0, marker=".", label=label)
                ax.set_ylabel("temperature (K)")
                ax.set_title(title)
                ax.legend(loc="upper right", fontsize=8)
                time_axis(ax, base)
                fig.autofmt_xdate()
                fig.tight_layout()
                fig.savefig(out, dpi=100)
                plt.close(fig)
            written.append(out)
    return written


def main(argv):
    parser = argparse.ArgumentParser(description="Quicklook PNGs of a radiometer's NetCDF products.")
    parser.add_argument("files", nargs="+", metavar="FILE.nc")
    parser.add_argument("-o", "--output", required=True, metavar="DIR", help="folder of the pictures")
    args = parser.parse_args(argv)
    os.makedirs(args.output, exist_ok=True)
    written = []
    for path in args.files:
        try:
            pictures = draw(path, args.output)
        except (OSError, KeyError, ValueError) as e:
            print("quicklook: %s: %s" % (path, e), file=sys.stderr)
            return 1
        if not pictures:
            print("quicklook: %s: no product this tool draws, passed over" % path, file=sys.stderr)
        written += pictures
    for p in written:
        print(p)
    return 0 if written else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
