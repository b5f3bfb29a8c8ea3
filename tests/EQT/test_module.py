"""What importing velmora.EQT binds, and the two functions' signatures and texts."""
import inspect

import numpy as np
import pandas as pd
from geopy.distance import geodesic

import velmora.EQT as EQT

READ_DOC = ("\n    Parse earthquake text file and return as a pandas DataFrame.\n    \n    Parameters:\n"
            "    eqt_dir (str): Path to the EQT file\n    \n    Returns:\n"
            "    pandas.DataFrame: DataFrame with datetime index and columns: lon, lat, magnitude, name\n    ")

FILTER_DOC = ("\n    筛选地震数据，支持多条件筛选\n    \n    参数:\n    df: 地震数据DataFrame\n"
              "    station: 台站位置(纬度,经度)\n"
              "    filters: 地震筛选条件列表，格式为[(距离1, 震级1), (距离2, 震级2), ...], \n"
              "            例如：[(200, 3.0), (300, 4.0), (500, 5.0)]表示\n"
              "            200公里以内的3级以上，300公里以内的4级以上，500公里以内的5级以上\n"
              "    default_magnitude: 默认最小震级，当filters为None时使用\n"
              "    default_distance: 默认筛选距离，当filters为None时使用\n    \n    返回:\n"
              "    DataFrame: 筛选后的地震数据\n    ")


def test_namespace_in_loading_order():
    assert [name for name in vars(EQT) if not name.startswith("__")] == [
        "pd", "np", "geodesic", "read_EQT", "filtered_eqts"]
    assert EQT.pd is pd and EQT.np is np and EQT.geodesic is geodesic


def test_signatures_and_documentation():
    assert str(inspect.signature(EQT.read_EQT)) == "(eqt_dir)"
    assert str(inspect.signature(EQT.filtered_eqts)) == (
        "(df, station=(40.47, 115.94), filters=None, default_magnitude=3.0, default_distance=300)")
    assert EQT.read_EQT.__doc__ == READ_DOC
    assert EQT.filtered_eqts.__doc__ == FILTER_DOC
