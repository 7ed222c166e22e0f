namespace YCommon {}
